"""The command-list check reads the tool's listing in its current form and in the older bare list."""
import argparse
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tools'))

import check_commands  # noqa: E402

ROWS = [{'name': 'probe_cli', 'kind': 'blocking', 'keys': []},
        {'name': 'session_send', 'kind': 'async', 'keys': ['text']}]


class CommandListingTest(unittest.TestCase):
    def test_both_listing_forms_give_the_same_commands(self):
        forms = {'listing': {'commands': ROWS, 'events': [{'name': 'x://y', 'payload': 'null'}]},
                 'bare list': ROWS}
        for name, listing in forms.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, 'list.json')
                with open(path, 'w', encoding='utf-8') as f:
                    json.dump(listing, f)
                names = check_commands.host_names(argparse.Namespace(list=path, list_exe=None))
                self.assertEqual(names, {'probe_cli', 'session_send'})


if __name__ == '__main__':
    unittest.main()
