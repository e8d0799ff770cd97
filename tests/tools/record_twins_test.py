"""The twin-struct scan: a struct of an area copied member by member into a record (or a record
into it) is found in each form a copy takes, a projection or a copy between records is not, and
the tree holds no twin the reviewed list does not give a reason for."""
import os
import pathlib
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import record_twins  # noqa: E402

SOURCE = pathlib.Path(HERE, '..', '..', 'src').resolve()

RECORDS = '''
struct Status {
  static constexpr std::string_view kRecordName = "Status";
  bool available = false;
  std::string home;
  bool has_key = false;
  std::optional<std::string> reason;
  static constexpr auto fields() {
    return std::tuple{field("available", &Status::available), field("home", &Status::home),
                      field("hasKey", &Status::has_key), field("reason", &Status::reason)};
  }
};
struct Row {
  std::string id;
  std::string title;
  std::string cwd;
  static constexpr auto fields() {
    return std::tuple{field("id", &Row::id), field("title", &Row::title), field("cwd", &Row::cwd)};
  }
};
'''

AREA = '''
struct Facts {
  bool available = false;
  std::string home;
  bool has_key = false;
};
struct Pair {
  std::string id;
  std::string title;
};
struct Big {
  std::string id;
  std::string title;
  std::string cwd;
  int a = 0, b = 0, c = 0, d = 0;
};
struct Args {
  std::optional<std::string> id, title, cwd;
  static constexpr auto fields() {
    return std::tuple{commands::arg("id", &Args::id), commands::arg("title", &Args::title),
                      commands::arg("cwd", &Args::cwd)};
  }
};
'''


def scan(body):
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / 'core' / 'results').mkdir(parents=True)
        (root / 'core' / 'results' / 'records.hpp').write_text(RECORDS, encoding='utf-8')
        (root / 'area').mkdir()
        (root / 'area' / 'facts.hpp').write_text(AREA, encoding='utf-8')
        (root / 'area' / 'facts.cpp').write_text(textwrap.dedent(body), encoding='utf-8')
        return record_twins.twins(root)


class FindsTwinsTest(unittest.TestCase):
    def test_each_form_of_a_copy_and_what_is_no_copy(self):
        cases = [
            ('a designated initializer from a parameter', '''
                Status view(const Facts& f) {
                  return Status{.available = f.available, .home = f.home, .has_key = f.has_key};
                }''', ['Facts']),
            ('moved and defaulted members count', '''
                Status view(Facts f) {
                  Status s{.available = f.available, .home = std::move(f.home),
                           .has_key = f.has_key};
                  return s;
                }''', ['Facts']),
            ('assignments in one function', '''
                Status view(const Facts& f) {
                  Status s;
                  s.available = f.available;
                  s.home = f.home;
                  s.has_key = f.has_key;
                  return s;
                }''', ['Facts']),
            ('a record copied into the struct', '''
                Facts facts(const Status& s) {
                  Facts f;
                  f.available = s.available;
                  f.home = s.home;
                  f.has_key = s.has_key;
                  return f;
                }''', ['Facts']),
            ('through a loop over a list of the struct', '''
                void rows(const std::vector<Pair>& list, std::vector<Row>& out) {
                  for (const auto& p : list) out.push_back({.id = p.id, .title = p.title});
                }''', ['Pair']),
            ('an argument record copied into the struct', '''
                void take(Args a) {
                  Pair p{.id = a.id.value_or(""), .title = *a.title};
                }''', ['Pair']),
            ('a few members of a larger struct', '''
                Row row(const Big& b) { return Row{.id = b.id, .title = b.title, .cwd = b.cwd}; }
                ''', []),
            ('two members of three', '''
                Status view(const Facts& f) { return {.available = f.available, .home = f.home}; }
                ''', []),
            ('between two records', '''
                Row row(const Args& a) { return Row{.id = *a.id, .title = *a.title}; }
                Status copy(const Status& o) {
                  return Status{.available = o.available, .home = o.home, .has_key = o.has_key};
                }''', []),
            ('only in a comment', '''
                // return Status{.available = f.available, .home = f.home, .has_key = f.has_key};
                ''', []),
            ('members of other names', '''
                Status view(const Facts& f) {
                  return Status{.available = f.has_key, .home = f.home, .has_key = f.available};
                }''', []),
        ]
        for name, body, expected in cases:
            with self.subTest(name):
                self.assertEqual(sorted(scan(body)), expected)

    def test_a_reviewed_struct_passes_and_a_listed_one_not_found_is_stale(self):
        found = scan('''
            Status view(const Facts& f) {
              return Status{.available = f.available, .home = f.home, .has_key = f.has_key};
            }''')
        self.assertEqual(list(record_twins.unreviewed(found, {})), ['Facts'])
        self.assertEqual(record_twins.unreviewed(found, {'Facts': 'why'}), {})
        self.assertEqual(record_twins.stale(found, {'Facts': 'why', 'Gone': 'why'}), ['Gone'])


class TreeTest(unittest.TestCase):
    def test_every_twin_of_the_tree_is_reviewed_and_every_reviewed_one_is_found(self):
        found = record_twins.twins(SOURCE)
        self.assertEqual(record_twins.unreviewed(found), {},
                         'let the area fill the record, or give the struct its reason in '
                         'tests/tools/record_twins.py')
        self.assertEqual(record_twins.stale(found), [])
        for name, reason in record_twins.REVIEWED.items():
            self.assertGreater(len(reason), 20, name)


if __name__ == '__main__':
    unittest.main()
