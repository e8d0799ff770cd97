"""The event-site check refuses an event its group leaves out, wherever else it is listed."""
import os
import pathlib
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tools'))

import check_event_sites  # noqa: E402

HEADER = '''inline constexpr Kind<records::Said> kSaid{"test://said", "said"};
inline constexpr Signal kPing{"test://ping", "ping"};
'''


class GroupMembershipTest(unittest.TestCase):
    def run_check(self, groups):
        with tempfile.TemporaryDirectory() as tmp:
            results = pathlib.Path(tmp, 'core', 'results')
            results.mkdir(parents=True)
            (results / 'talk.hpp').write_text(HEADER, encoding='utf-8')
            for name, text in groups.items():
                (results / name).write_text(text, encoding='utf-8')
            return check_event_sites.left_out_of_groups(results)

    def test_an_event_counts_only_when_its_own_group_lists_it(self):
        cases = [
            ('both listed', {'talk_events.cpp': 't.event(kSaid);\nt.event(kPing);'}, []),
            ('listed in a chain', {'talk_events.cpp': 't.event(kSaid)\n    .event(kPing);'}, []),
            ('one left out', {'talk_events.cpp': 't.event(kSaid);'}, ['kPing']),
            ('listed only in a comment',
             {'talk_events.cpp': 't.event(kSaid);\n// t.event(kPing);'}, ['kPing']),
            ('listed by another group',
             {'talk_events.cpp': 't.event(kSaid);', 'other_events.cpp': 't.event(kPing);'},
             ['kPing']),
            ('no group file', {}, ['kSaid', 'kPing']),
        ]
        for name, groups, left_out in cases:
            with self.subTest(name):
                faults = self.run_check(groups)
                self.assertEqual(len(faults), len(left_out), faults)
                for kind, fault in zip(left_out, faults):
                    self.assertIn(f'{kind} (', fault)


if __name__ == '__main__':
    unittest.main()
