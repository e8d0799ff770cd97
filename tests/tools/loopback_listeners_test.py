"""The C++ tests listen on loopback through one helper, tests/support/loopback_listener.hpp: a
listener made by hand elsewhere in tests/ (a socket bound and listened on, an acceptor opened on an
address) fails this scan with its file and line. Unix sockets are no loopback listener and pass.

Run alone over a tree: python3 tests/tools/loopback_listeners_test.py [TESTS_FOLDER]
"""
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
TESTS = os.path.join(ROOT, 'tests')
HELPER = os.path.join('support', 'loopback_listener.hpp')
SOURCES = ('.cpp', '.hpp', '.h', '.cc')

# listen(2) itself: `::listen(` that is not a qualified name's end (`Fixture::listen(`)
POSIX_LISTEN = re.compile(r'(?<![\w>])::\s*listen\s*\(')
# an object's listen: an asio acceptor (`acceptor.listen(`, `a->listen(`)
MEMBER_LISTEN = re.compile(r'(?:\.|->)\s*listen\s*\(')
# an asio acceptor constructed on an endpoint opens, binds and listens at once
ACCEPTOR_ON_ENDPOINT = re.compile(r'\bacceptor\w*(?:\s+\w+)?\s*[({]\s*[\w.>-]+\s*,\s*(?:\{|[\w:]*endpoint\b)')
# what makes a socket a Unix one, looked for in the lines before its listen
UNIX_SOCKET = re.compile(r'\b(?:AF_UNIX|AF_LOCAL|PF_UNIX|sockaddr_un|sun_family|local::stream_protocol)\b')
BEFORE = 30


def strip_comments(text):
    """The text with its comments and string literals blanked (lines kept), so that neither a
    comment nor a message that names a listen counts."""
    out, i, n = [], 0, len(text)
    while i < n:
        two = text[i:i + 2]
        if two == '//':
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif two == '/*':
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(text[i])
                i += 1
                continue
            end = text.find(')' + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif text[i] in '"\'' and not (text[i] == "'" and i > 0 and text[i - 1].isalnum()):
            quote, j = text[i], i + 1
            while j < n and text[j] != quote and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(text[i] + ' ' * (j - i - 2) + text[j - 1] if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(text[i])
            i += 1
    return ''.join(out)


def listeners(text):
    """The 1-based lines of `text` (C++) that make a TCP listener by hand."""
    code = strip_comments(text)
    lines = code.split('\n')
    found = set()
    for number, line in enumerate(lines, 1):
        window = '\n'.join(lines[max(0, number - 1 - BEFORE):number])
        if (POSIX_LISTEN.search(line) or MEMBER_LISTEN.search(line)) and not UNIX_SOCKET.search(window):
            found.add(number)
    # (a declaration may run over lines)
    for m in ACCEPTOR_ON_ENDPOINT.finditer(code):
        found.add(code.count('\n', 0, m.start()) + 1)
    return sorted(found)


def scan(tests_folder):
    """Every hand-made listener under `tests_folder` but the helper's own, as "path:line"."""
    faults = []
    for folder, dirs, files in os.walk(tests_folder):
        dirs[:] = sorted(d for d in dirs if d not in ('node_modules', '__pycache__'))
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, tests_folder)
            if relative == HELPER:
                continue
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            faults += [f'{relative}:{line}' for line in listeners(text)]
    return faults


class LoopbackListenersTest(unittest.TestCase):
    def test_hand_made_listeners_are_found(self):
        cases = {
            'posix': 'int fd = ::socket(AF_INET, SOCK_STREAM, 0);\n::bind(fd, a, n);\n::listen(fd, 4);\n',
            'posix in a condition': 'if (::bind(fd, a, n) != 0 || ::listen(fd_, 8) != 0) throw 1;\n',
            'asio listen': 'acceptor_.open(tcp::v4());\nacceptor_.bind(ep);\nacceptor_.listen();\n',
            'asio listen through a pointer': 'a->listen(asio::socket_base::max_listen_connections, ec);\n',
            'asio on an endpoint': 'tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});\n',
            'asio member on an endpoint': ': acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),\n',
            'asio over two lines': 'asio::ip::tcp::acceptor squatter(\n    io, {asio::ip::make_address("127.0.0.1"), port});\n',
        }
        for what, text in cases.items():
            self.assertEqual(listeners(text), [1 if 'squatter' in text else text.count('\n')], what)

    def test_the_helper_unix_sockets_and_words_pass(self):
        cases = {
            'the helper': 'const auto made = vorrel::testing::loopback_listener({.backlog = 8});\n',
            'an acceptor taking the helper\'s socket': 'tcp::acceptor a(io, tcp::v4(), made.fd);\n',
            'an acceptor only opened': 'tcp::acceptor probe(io);\nprobe.open(tcp::v4(), ec);\nprobe.bind(ep, ec);\n',
            'a unix socket': 'int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);\nsockaddr_un addr{};\n::bind(fd, a, n);\n::listen(fd, 8);\n',
            'a fixture method': 'NetServerFixture::listen(handler);\nlisten([](const HttpRequest&) { return 1; });\n',
            'a comment': '// the acceptor_.listen() of a peer\n/* ::listen(fd, 1) */\n',
            'a string': 'ADD_FAILURE() << "::listen(fd) failed";\nauto s = R"(a.listen(1))";\n',
        }
        for what, text in cases.items():
            self.assertEqual(listeners(text), [], what)

    def test_a_listener_below_the_window_of_its_unix_socket_is_found(self):
        text = 'sockaddr_un addr{};\n' + '\n' * BEFORE + '::listen(fd, 1);\n'
        self.assertEqual(listeners(text), [BEFORE + 2])

    def test_the_tests_make_no_listener_but_through_the_helper(self):
        self.assertTrue(os.path.isfile(os.path.join(TESTS, HELPER)))
        self.assertEqual(scan(TESTS), [], 'listen on loopback through tests/' + HELPER)


if __name__ == '__main__':
    if len(sys.argv) > 1 and not sys.argv[1].startswith('-'):
        found = scan(sys.argv[1])
        for fault in found:
            print(f'{fault}: a loopback listener made by hand: use tests/{HELPER}')
        sys.exit(1 if found else 0)
    unittest.main()
