using Microsoft.Data.Sqlite;
using Xunit;

namespace Tormel.Vorna.Core.Tests;

/// <summary>Several threads, each with its own connection, at the same time.</summary>
public sealed class ParallelConnectionTests
{
    private const int Threads = 8;

    [Fact]
    public void ConnectionsOnSeveralThreadsAnswerAsOnOne()
    {
        int generatorCalls = 0;
        VornaHelper.MigemoGenerator generator = (utf8Src, length) =>
        {
            Interlocked.Increment(ref generatorCalls);
            return Connections.Utf8HGlobal(Connections.Query(utf8Src, length).Replace("-", "[- ]?"));
        };
        string[] queries = Enumerable.Range(0, 12).Select(i => $"hip-hop{i}-{Guid.NewGuid():N}").ToArray();

        using var start = new Barrier(Threads);
        var failures = new System.Collections.Concurrent.ConcurrentQueue<Exception>();
        Thread[] threads = Enumerable.Range(0, Threads).Select(t => new Thread(() =>
        {
            try
            {
                start.SignalAndWait();
                using SqliteConnection db = Connections.Registered(generator);
                db.Execute("CREATE TABLE t(title); WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) " +
                           "INSERT INTO t SELECT printf('Love song %d', i) FROM n");
                float[] samples = Enumerable.Range(0, 4096).Select(i => (float)i).ToArray();
                for (int round = 0; round < 20; round++)
                {
                    string prefix = $"love song {t + 1}{round % 10}";
                    Assert.Equal(db.Long("SELECT count(*) FROM t WHERE title LIKE $1", prefix + "%"),
                                 db.Long("SELECT count(*) FROM t WHERE title REGEXP $1", $"/^{prefix}/i"));
                    string query = queries[(t + round) % queries.Length];
                    Assert.Equal(1L, db.Long("SELECT migemo($1, $2)", query, query.Replace("-", " ")));
                    Assert.Equal("LOVE ぱん", db.Scalar("SELECT LCMapUpper('love パン')"));
                    VornaHelper.ApplyGain(samples, 20, 0.5);
                }
                Assert.Equal(4095 * Math.Pow(5, 20), samples[4095], 1e-3 * 4095 * Math.Pow(5, 20));
            }
            catch (Exception e)
            {
                failures.Enqueue(e);
            }
        })).ToArray();
        foreach (Thread thread in threads)
        {
            thread.Start();
        }
        foreach (Thread thread in threads)
        {
            thread.Join();
        }

        Assert.Empty(failures);
        // Each distinct query is generated at most once per thread that found it uncached.
        Assert.InRange(generatorCalls, queries.Length, queries.Length * Threads);
        VornaHelper.migemo_generator = null;
    }

    [Fact]
    public void RegisteringAnotherConnectionNeverTakesTheGeneratorAwayFromStatementsRunning()
    {
        VornaHelper.MigemoGenerator generator = (utf8Src, length) => Connections.Utf8HGlobal("x+");
        using SqliteConnection asking = Connections.Registered(generator);
        using var done = new CancellationTokenSource();
        var registering = new Thread(() =>
        {
            while (!done.IsCancellationRequested)
            {
                using SqliteConnection other = Connections.Registered(generator);
            }
        });
        registering.Start();
        int answeredNo = 0;
        try
        {
            // A new query each time, so each asks the generator.
            for (int i = 0; i < 3000; i++)
            {
                answeredNo += 1 - (int)asking.Long("SELECT migemo($1, 'xx')", $"q{i}");
            }
        }
        finally
        {
            done.Cancel();
            registering.Join();
            VornaHelper.migemo_generator = null;
        }
        Assert.Equal(0, answeredNo);
    }

    [Fact]
    public void ResetsRacingCountingStatementsNeverWriteIntoAnArrayTheHostHolds()
    {
        using var done = new CancellationTokenSource();
        var failures = new System.Collections.Concurrent.ConcurrentQueue<Exception>();
        Thread[] counting = Enumerable.Range(0, 4).Select(_ => new Thread(() =>
        {
            try
            {
                using SqliteConnection db = Connections.Registered();
                db.Execute("CREATE TABLE t(x); WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 499) " +
                           "INSERT INTO t SELECT i / 7 FROM n");
                while (!done.IsCancellationRequested)
                {
                    // Counts are meaningless while statements share the counter; only safety is asked.
                    Assert.Equal(0L, db.Long("SELECT count(__x_vorna_count_continuous(x)) FROM t"));
                }
            }
            catch (Exception e)
            {
                failures.Enqueue(e);
            }
        })).ToArray();
        foreach (Thread thread in counting)
        {
            thread.Start();
        }

        // Every array a reset replaced is the host's from then on: the
        // collector may move it, and nothing may change it.
        var replaced = new List<int[]>();
        var snapshots = new List<int[]>();
        for (int i = 0; i < 300; i++)
        {
            int[]? before = VornaHelper.counter;
            VornaHelper.ClearRepeatCount(i % 64);
            if (before is not null)
            {
                replaced.Add(before);
                snapshots.Add((int[])before.Clone());
            }
            if (i % 25 == 0)
            {
                GC.Collect();
            }
        }
        done.Cancel();
        foreach (Thread thread in counting)
        {
            thread.Join();
        }

        Assert.Empty(failures);
        for (int i = 0; i < replaced.Count; i++)
        {
            Assert.Equal(snapshots[i], replaced[i]);
        }
        using SqliteConnection alone = Connections.Registered();
        VornaHelper.ClearRepeatCount(6);
        alone.Long("WITH v(x) AS (VALUES ('A'), ('A'), ('B'), ('B'), ('B'), ('A')) SELECT count(__x_vorna_count_continuous(x)) FROM v");
        Assert.Equal(new[] { 0, 1, 0, 1, 2, 0 }, VornaHelper.counter);
    }
}
