"""The event-site check refuses an event its group leaves out, wherever else it is listed, a door
that makes an event by its name outside the headers that own one, and a door that tells an event
by its kind and a text written at the site."""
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


class DoorsTest(unittest.TestCase):
    def assert_faults(self, check, cases):
        """Each case's text written as its file below a source folder: `check` finds as many."""
        for name, relative, text, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                path = pathlib.Path(tmp, relative)
                path.parent.mkdir(parents=True)
                path.write_text(text, encoding='utf-8')
                faults = check(pathlib.Path(tmp))
                self.assertEqual(len(faults), expected, faults)

    def test_a_function_that_takes_a_name_and_a_payload_is_refused_outside_its_owners(self):
        cases = [
            ('a step that tells by name', 'session_manager/registry/scratch.hpp',
             'void emit(App& app, std::string name, nlohmann::json payload);', 1),
            ('a name as a view, over two lines', 'mirror/host.hpp',
             'void broadcast_event(std::string_view name,\n    const nlohmann::json& payload);', 1),
            ('an alias of the JSON type', 'session_manager/registry/manager.hpp',
             'core::Event state_event(std::string event_name, const Json &payload);', 1),
            ('taken by kind', 'session_manager/registry/scratch.hpp',
             'template <class P>\nvoid emit(App& app, const Kind<P>& kind, const P& payload);', 0),
            ('named only in a comment', 'session_manager/registry/scratch.hpp',
             '// once: void emit(std::string name, nlohmann::json payload);', 0),
            ('the emitter itself', 'core/emitter.hpp',
             'void emit(std::string name, nlohmann::json payload);', 0),
            ('a source file', 'session_manager/registry/scratch.cpp',
             'void emit(std::string name, nlohmann::json payload) {}', 0),
        ]
        self.assert_faults(check_event_sites.doors_by_name, cases)

    def test_a_function_that_takes_a_kind_and_a_text_is_refused_in_every_header(self):
        cases = [
            ('a step that tells a text under a kind', 'session_manager/registry/scratch.hpp',
             'void publish_text(App& app, core::KindName kind, std::string text, bool mirror);', 1),
            ('the emitter itself', 'core/emitter.hpp',
             'void tell_text(KindName kind, std::string_view text, bool mirror);', 1),
            ('a kind of the catalogue, over two lines', 'session_manager/stream/reply.hpp',
             'template <class P>\nvoid tell(const core::events::Kind<P>& kind,\n'
             '          const std::string& payload_text);', 1),
            ('a text made from the record', 'session_manager/registry/scratch.hpp',
             'void publish_text(App& app, core::EventText text, bool mirror);', 0),
            ('a kind and its record', 'session_manager/registry/scratch.hpp',
             'template <class P>\nvoid publish_text(App& a, const Kind<P>& kind, const P& p);', 0),
            ('a listener of texts told', 'core/emitter.hpp',
             'using TextListener =\n'
             '    std::function<void(std::string_view name, std::string_view text)>;', 0),
            ('named only in a comment', 'core/emitter.hpp',
             '// once: void tell_text(KindName kind, std::string_view text);', 0),
            ('a source file', 'core/emitter.cpp',
             'void Emitter::tell_text(KindName kind, std::string_view text) {}', 0),
        ]
        self.assert_faults(check_event_sites.doors_by_text, cases)


if __name__ == '__main__':
    unittest.main()
