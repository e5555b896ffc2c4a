"""The Python binding against the real extension, under Debian's python3.

    VORNAHELPER_EXTENSION=build/vornahelper.so /usr/bin/python3 -m unittest \
        discover -s bindings/python

The extension's caches, generator and counter are process-wide, so every
test uses queries of its own (a cached query would not reach the generator).
"""

import array
import ctypes
import itertools
import os
import sqlite3
import struct
import subprocess
import tempfile
import sys
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vornahelper  # noqa: E402

try:
    import numpy
except ImportError:  # numpy is installed by scripts/install-deps; run without it too
    numpy = None

_fresh = itertools.count()


def fresh(word):
    """A query no earlier test has used."""
    return "%s%d" % (word, next(_fresh))


def scalar(conn, sql, *params):
    return conn.execute(sql, params).fetchone()[0]


class Connection(unittest.TestCase):
    def setUp(self):
        self.conn = sqlite3.connect(":memory:")
        self.addCleanup(self.conn.close)
        self.vh = vornahelper.load(self.conn, generator=None)


class SqlFunctions(Connection):
    def test_functions_answer_through_pythons_sqlite(self):
        cases = [
            ("SELECT 'Love Me Tender' REGEXP '/^love/i'", 1),
            ("SELECT 'Love Me Tender' REGEXP '/^love/'", 0),
            ("SELECT regexp('/(/', 'x')", 0),
            ("SELECT regexp('/a/', NULL)", 0),
            ("SELECT migemo('abc', 'xxabcxx')", 1),
            ("SELECT LCMapUpper('ガール ｶﾞｰﾙ ＡＢＣ１')", "がｰる ｶﾞｰﾙ ABC1"),
            ("SELECT typeof(current_timestamp64())", "integer"),
        ]
        for sql, expected in cases:
            with self.subTest(sql=sql):
                self.assertEqual(scalar(self.conn, sql), expected)


class Generator(Connection):
    def counting(self, answer):
        calls = []

        def generator(query):
            calls.append(query)
            return answer(query)

        self.vh.set_generator(generator)
        return calls

    def test_called_once_per_distinct_query(self):
        # In a child of its own, whose cache starts empty: what earlier tests
        # left in the process's cache (the thread tests leave a number that
        # depends on timing) could reach the flush threshold between the
        # three calls, and a flush rightly asks again.
        child = textwrap.dedent("""
            import sqlite3, sys
            sys.path.insert(0, %r)
            import vornahelper
            conn = sqlite3.connect(":memory:")
            vh = vornahelper.load(conn, generator=None)
            calls = []
            vh.set_generator(lambda q: calls.append(q) or "l+ove")
            conn.execute("CREATE TABLE t(title)")
            conn.executemany("INSERT INTO t VALUES (?)",
                             [("llove me",), ("tender",), ("LLOVE",)] * 100)
            counts = [conn.execute("SELECT count(*) FROM t WHERE migemo(?, title)",
                                   (q,)).fetchone()[0] for q in ("LOVE1", "LOVE2", "LOVE1")]
            print(counts, calls)
        """ % os.path.dirname(os.path.abspath(__file__)))
        out = subprocess.check_output([sys.executable, "-c", child], text=True)
        self.assertEqual(out, "[200, 200, 200] ['LOVE1', 'LOVE2']\n")

    def test_receives_the_query_as_text(self):
        calls = self.counting(lambda q: None)
        query = fresh("あいう-É")
        scalar(self.conn, "SELECT migemo(?, 'x')", query)
        self.assertEqual(calls, [query])

    def test_none_means_no_pattern_and_is_asked_again(self):
        calls = self.counting(lambda q: None)
        query = fresh("none")
        self.assertEqual(scalar(self.conn, "WITH t(v) AS (VALUES ('a'), ('b'), ('c')) "
                                           "SELECT sum(migemo(?, v)) FROM t", query), 0)
        self.assertEqual(len(calls), 3)

    def test_used_on_every_connection_and_kept_across_loads(self):
        calls = self.counting(lambda q: "b.b")
        other = sqlite3.connect(":memory:")
        self.addCleanup(other.close)
        vornahelper.load(other)  # installs the extension's own generator, then ours again
        self.assertEqual(scalar(other, "SELECT migemo(?, 'xbobx')", fresh("BOB")), 1)
        self.assertEqual(scalar(self.conn, "SELECT migemo(?, 'xbobx')", fresh("BOB")), 1)
        self.assertEqual(len(calls), 2)

    def test_exception_becomes_an_sql_error_and_nothing_is_cached(self):
        def broken(query):
            raise KeyError("no romaji table for " + query)

        self.vh.set_generator(broken)
        query = fresh("boom")
        with self.assertRaises(sqlite3.OperationalError) as caught:
            scalar(self.conn, "SELECT migemo(?, 'text')", query)
        self.assertIn("KeyError", str(caught.exception))
        self.assertIn(query, str(caught.exception))
        self.assertIsInstance(self.vh.generator_error, KeyError)

        # The connection is fine, and the query reaches the next generator.
        calls = self.counting(lambda q: "t.xt")
        self.assertEqual(scalar(self.conn, "SELECT migemo(?, 'text')", query), 1)
        self.assertEqual(calls, [query])

    def test_unusable_answers_are_sql_errors(self):
        for answer in (42, "a\0b"):
            with self.subTest(answer=answer):
                self.vh.set_generator(lambda q, answer=answer: answer)
                with self.assertRaises(sqlite3.OperationalError):
                    scalar(self.conn, "SELECT migemo(?, 'text')", fresh("bad"))
                self.assertIsInstance(self.vh.generator_error, vornahelper.GeneratorFailed)

    def test_bytes_and_broken_expressions(self):
        self.vh.set_generator(lambda q: b"^t\xc3\xa9")
        self.assertEqual(scalar(self.conn, "SELECT migemo(?, 'Tést')", fresh("te")), 1)
        # A broken expression is the library's "no match", not an error.
        self.vh.set_generator(lambda q: "(")
        self.assertEqual(scalar(self.conn, "SELECT migemo(?, '(')", fresh("paren")), 0)


class DictionaryPackage(unittest.TestCase):
    def test_found_wherever_python_imports_it_from(self):
        # The dictionary package alone in a folder of its own on PYTHONPATH
        # (as pip install --target leaves it), with a dictionary in which
        # kaze is only 嵐: migemo answers from it, not from Debian's.
        here = os.path.dirname(os.path.abspath(__file__))
        with tempfile.TemporaryDirectory() as target:
            package = os.path.join(target, "vornahelper_migemo_dict")
            folder = os.path.join(package, "migemo-dict")
            os.makedirs(folder)
            # The package's one function, as bindings/migemo-dict has it.
            with open(os.path.join(package, "__init__.py"), "w", encoding="utf-8") as out:
                out.write("import os\n"
                          "def dictionary_path():\n"
                          "    return os.path.join(os.path.dirname(os.path.abspath(__file__)),\n"
                          "                        'migemo-dict', 'migemo-dict')\n")
            with open(os.path.join(folder, "migemo-dict"), "w", encoding="utf-8") as out:
                out.write("かぜ\t嵐\n")
            for table in ("roma2hira.dat", "hira2kata.dat", "han2zen.dat", "zen2han.dat"):
                with open(os.path.join("/usr/share/cmigemo/utf-8", table), "rb") as f, \
                        open(os.path.join(folder, table), "wb") as out:
                    out.write(f.read())
            child = textwrap.dedent("""
                import sqlite3, sys
                sys.path.insert(0, %r)
                import vornahelper
                conn = sqlite3.connect(":memory:")
                vornahelper.load(conn)
                print([conn.execute("SELECT migemo('kaze', ?)", (t,)).fetchone()[0]
                       for t in ("嵐の夜", "風の歌")])
            """ % here)
            # The dictionary package's folder first, then wherever this
            # suite found vornahelper itself (an unpacked wheel, say).
            env = dict(os.environ, PYTHONPATH=os.pathsep.join(
                p for p in (target, os.environ.get("PYTHONPATH", "")) if p))
            env.pop("VORNA_MIGEMO_DICT", None)
            out = subprocess.check_output([sys.executable, "-c", child], text=True, env=env)
            self.assertEqual(out, "[1, 0]\n")
            # VORNA_MIGEMO_DICT still names the file to use.
            env["VORNA_MIGEMO_DICT"] = "/usr/share/cmigemo/utf-8/migemo-dict"
            out = subprocess.check_output([sys.executable, "-c", child], text=True, env=env)
            self.assertEqual(out, "[0, 1]\n")


class GeneratorTextOwnership(unittest.TestCase):
    def test_library_releases_each_text(self):
        # In a child, so that its mmap accounting sees nothing else: 200
        # generated texts of 1 MiB each (an mmap each, past malloc's mmap
        # threshold) holding a short expression. If the library kept them,
        # 200 MiB would stay mapped.
        child = textwrap.dedent("""
            import ctypes, sqlite3, sys
            sys.path.insert(0, %r)
            import vornahelper

            class MallInfo2(ctypes.Structure):
                _fields_ = [(n, ctypes.c_size_t) for n in
                            ("arena", "ordblks", "smblks", "hblks", "hblkhd",
                             "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]
            libc = ctypes.CDLL(None)
            libc.mallinfo2.restype = MallInfo2
            libc.malloc.restype = ctypes.c_void_p
            libc.malloc.argtypes = [ctypes.c_size_t]

            conn = sqlite3.connect(":memory:")
            vh = vornahelper.load(conn)
            FN = vornahelper._GENERATOR_FN
            def generator(user, src, length):
                text = libc.malloc(1 << 20)
                ctypes.memmove(text, b"x\\0", 2)
                return text
            keep = FN(generator)
            vh._lib.vorna_register(None, keep, None)
            before = libc.mallinfo2().hblkhd
            for i in range(200):
                conn.execute("SELECT migemo(?, 'y')", ("q%%d" %% i,)).fetchone()
            print(libc.mallinfo2().hblkhd - before)
        """ % os.path.dirname(os.path.abspath(__file__)))
        grown = int(subprocess.check_output([sys.executable, "-c", child], text=True))
        self.assertLess(grown, 8 << 20)


class RepeatCounter(Connection):
    def test_counts_runs_of_equal_values(self):
        self.vh.clear_repeat_count(6)
        results = self.conn.execute(
            "WITH t(v) AS (VALUES ('A'), ('A'), ('B'), ('B'), ('B'), ('A')) "
            "SELECT __x_vorna_count_continuous(v) FROM t").fetchall()
        self.assertEqual(results, [(None,)] * 6)
        self.assertEqual(self.vh.counter(), [0, 1, 0, 1, 2, 0])

    def test_reset_sizes_and_bad_sizes(self):
        self.vh.clear_repeat_count(3)
        self.assertEqual(self.vh.counter(), [0, 0, 0])
        self.vh.clear_repeat_count(0)
        self.assertEqual(self.vh.counter(), [])
        for bad in (-1, 1 << 31):
            with self.subTest(n=bad):
                with self.assertRaises(ValueError):
                    self.vh.clear_repeat_count(bad)
                self.assertIsNone(self.vh.counter())

    def test_a_reset_without_memory_leaves_what_a_negative_size_leaves(self):
        # In a child whose address space cannot hold the 8 GiB array, so the
        # allocation really fails: MemoryError, and no counter, as for -1.
        if os.environ.get("VORNA_TEST_EMULATED"):
            self.skipTest("under qemu-user an address-space cap stops the emulator, not the allocation")
        child = textwrap.dedent("""
            import resource, sqlite3, sys
            sys.path.insert(0, %r)
            import vornahelper
            conn = sqlite3.connect(":memory:")
            vh = vornahelper.load(conn, generator=None)
            count = "WITH t(v) AS (VALUES ('a'), ('a')) SELECT __x_vorna_count_continuous(v) FROM t"
            vh.clear_repeat_count(4)
            conn.execute(count).fetchall()
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
            try:
                vh.clear_repeat_count(0x7FFFFFFF)
                print("no error")
            except MemoryError:
                conn.execute(count).fetchall()
                before = vh.counter()
                vh.clear_repeat_count(2)
                conn.execute(count).fetchall()
                print(before, vh.counter())
        """ % os.path.dirname(os.path.abspath(__file__)))
        out = subprocess.check_output([sys.executable, "-c", child], text=True)
        self.assertEqual(out, "None [0, 1]\n")


class Gain(Connection):
    def test_scales_every_kind_of_buffer(self):
        def from_bytearray():
            return bytearray(struct.pack("=3f", 1.0, -3.0, 0.25))

        def from_memoryview():
            return memoryview(bytearray(struct.pack("=3f", 1.0, -3.0, 0.25)))

        def from_array():
            return array.array("f", [1.0, -3.0, 0.25])

        kinds = [from_bytearray, from_memoryview, from_array]
        if numpy is not None:
            kinds.append(lambda: numpy.array([1.0, -3.0, 0.25], dtype=numpy.float32))
            kinds.append(lambda: numpy.array([[1.0], [-3.0], [0.25]], dtype=numpy.float32))
        for make in kinds:
            buffer = make()
            with self.subTest(kind=type(buffer).__name__):
                self.vh.apply_gain(buffer, -6.0206)  # rounds to exactly 0.5 in float
                self.assertEqual(list(struct.unpack("=3f", bytes(buffer))), [0.5, -1.5, 0.125])

    def test_db_and_volume_combine(self):
        samples = array.array("f", [1.0, 2.0])
        self.vh.apply_gain(samples, 20.0, 0.5)
        self.assertEqual(list(samples), [5.0, 10.0])

    def test_trailing_bytes_are_untouched(self):
        buffer = bytearray(struct.pack("=f", 2.0) + b"\x01\x02\x03")
        self.vh.apply_gain(buffer, 20.0)
        self.assertEqual(buffer, bytearray(struct.pack("=f", 20.0) + b"\x01\x02\x03"))
        self.vh.apply_gain(bytearray(), 20.0)

    def test_refuses_buffers_it_cannot_scale(self):
        bad = [bytes(8), array.array("d", [1.0]), memoryview(bytearray(16))[::2]]
        if numpy is not None:
            bad.append(numpy.zeros(2, dtype=numpy.float64))
            bad.append(numpy.zeros((4, 4), dtype=numpy.float32)[:, 1])
        for buffer in bad:
            with self.subTest(buffer=repr(buffer)[:40]):
                with self.assertRaises((TypeError, ValueError)):
                    self.vh.apply_gain(buffer, 6.0)


class Loading(unittest.TestCase):
    def test_same_module_as_sqlite_loaded(self):
        conn = sqlite3.connect(":memory:")
        self.addCleanup(conn.close)
        vh = vornahelper.load(conn)
        handle = ctypes.CDLL(vh.path)
        self.assertEqual(ctypes.cast(handle.vorna_counter, ctypes.c_void_p).value,
                         ctypes.cast(vh._lib.vorna_counter, ctypes.c_void_p).value)
        self.assertIs(vornahelper.load(conn), vh)

    def test_loadable_path_loads_by_hand(self):
        conn = sqlite3.connect(":memory:")
        self.addCleanup(conn.close)
        conn.enable_load_extension(True)
        conn.load_extension(vornahelper.loadable_path())
        self.assertEqual(scalar(conn, "SELECT LCMapUpper('ガール')"), "がｰる")
        self.assertEqual(vornahelper.load(conn).path, vornahelper.loadable_path())

    def test_missing_extension_is_named(self):
        with self.assertRaises(FileNotFoundError) as caught:
            vornahelper.find_extension("/nonexistent/vornahelper")
        self.assertIn("/nonexistent/vornahelper", str(caught.exception))

    def test_unloadable_extension_names_the_file_and_the_loaders_reason(self):
        with tempfile.TemporaryDirectory() as folder:
            broken = os.path.join(folder, "vornahelper.so")
            with open(broken, "w") as f:
                f.write("not a shared object\n" * 256)
            conn = sqlite3.connect(":memory:")
            self.addCleanup(conn.close)
            with self.assertRaises(vornahelper.LoadError) as caught:
                vornahelper.load(conn, path=broken)
            message = str(caught.exception)
            self.assertIn(broken + ":", message)
            self.assertIn("invalid ELF header", message)
            self.assertNotIn(".so.so", message)

    def test_a_sqlite3_without_extensions_is_told_what_to_do(self):
        # The connection of a Python built without loadable extensions (a
        # default pyenv build) has no enable_load_extension.
        class NoExtensions:
            pass
        with self.assertRaises(RuntimeError) as caught:
            vornahelper.load(NoExtensions())
        message = str(caught.exception)
        self.assertIn("cannot load extensions", message)
        self.assertIn("--enable-loadable-sqlite-extensions", message)
        self.assertIn("/usr/bin/python3", message)


if __name__ == "__main__":
    unittest.main()
