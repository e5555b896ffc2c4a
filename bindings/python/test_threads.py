"""Many Python threads, each with its own connection that loads the
extension, running REGEXP and migemo with changing patterns and queries no
row holds (so the caches keep flushing and the generator keeps being
asked), LCMapUpper and the counter. Every answer must be the one the same
statement gets alone.

    VORNAHELPER_EXTENSION=build/vornahelper.so /usr/bin/python3 -m unittest \
        discover -s bindings/python -p 'test_threads.py'
"""

import os
import sqlite3
import threading
import unittest

EXTENSION = os.environ.get(
    "VORNAHELPER_EXTENSION",
    os.path.join(os.path.dirname(__file__), "..", "..", "build", "vornahelper.so"))

THREADS = 8
ROUNDS = 6


def connect():
    conn = sqlite3.connect(":memory:", check_same_thread=False)
    conn.enable_load_extension(True)
    conn.load_extension(EXTENSION)
    conn.enable_load_extension(False)
    conn.execute("CREATE TABLE t(x TEXT)")
    conn.executemany("INSERT INTO t VALUES (?)", [
        (t,) for i in range(200)
        for t in ("Love Song %d" % i, "風の歌 %d" % i, "カゼノウタ%d" % i, "Ｌｏｖｅ　%d" % i)])
    return conn


def probes(thread):
    count = "SELECT count(*) FROM t WHERE "
    out = [
        (count + "x REGEXP ?", "/^love/i"),
        (count + "x REGEXP ?", "/\\d{2}$/"),
        (count + "migemo(?, x)", "kaze"),
        (count + "migemo(?, x)", "uta"),
        ("SELECT count(*) FROM t WHERE LCMapUpper(x) = LCMapUpper(?)", "ｌｏｖｅ　7"),
        ("SELECT count(__x_vorna_count_continuous(x)) FROM t WHERE ? = ?", None),
    ]
    for k in range(24):
        n = str(thread * 100 + k)
        out.append((count + "x REGEXP ?", "/" + n + "$/"))
        out.append((count + "migemo(?, x)", "uta" + n))  # no row holds it literally
    return out


def run(conn, sql, arg):
    params = (arg, arg) if sql.count("?") == 2 else (arg,)
    return conn.execute(sql, params).fetchone()[0]


class ThreadsTest(unittest.TestCase):
    def test_every_thread_gets_the_answers_it_gets_alone(self):
        alone = connect()
        expected = [[run(alone, sql, arg) for sql, arg in probes(t)] for t in range(THREADS)]
        alone.close()
        self.assertEqual(expected[0][0], 200)
        self.assertEqual(expected[0][2], 400)  # 風 and カゼ, through the dictionary

        failures = []

        def work(thread):
            conn = connect()
            try:
                for _ in range(ROUNDS):
                    for (sql, arg), want in zip(probes(thread), expected[thread]):
                        got = run(conn, sql, arg)
                        if got != want:
                            failures.append("%r in %s: %r, alone %r" % (arg, sql, got, want))
            except Exception as e:  # pylint: disable=broad-except
                failures.append(repr(e))
            finally:
                conn.close()

        workers = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        self.assertEqual(failures, [])


if __name__ == "__main__":
    unittest.main()
