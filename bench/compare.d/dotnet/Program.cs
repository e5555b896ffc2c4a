// The helper beside what a .NET developer would write instead, through
// Microsoft.Data.Sqlite on the same saved library:
//
//   REGEXP: connection.CreateFunction("regexp", ...) over a cached, compiled
//   System.Text.RegularExpressions.Regex, case-insensitive by flag, against
//   our regexp, each on its own in-memory copy of the rows;
//   gain: VornaHelper.ApplyGain on a float[] against a plain C# loop doing
//   the same formula, at 16 KiB and 64 MiB.
//
//   VornaCompare --db FILE [--reps N]
//
// Prints a table per area and the goals as ratios (targets, not tests).
using System.Diagnostics;
using System.Text.RegularExpressions;
using Microsoft.Data.Sqlite;
using Tormel.Vorna.Core;

string? dbFile = null;
int reps = 5;
for (int i = 0; i < args.Length; i++)
{
    switch (args[i])
    {
        case "--db" when i + 1 < args.Length: dbFile = args[++i]; break;
        case "--reps" when i + 1 < args.Length && int.TryParse(args[i + 1], out int r) && r > 0: reps = r; i++; break;
        default: return Usage($"unknown or incomplete argument {args[i]}");
    }
}
if (dbFile is null || !File.Exists(dbFile))
{
    return Usage(dbFile is null ? "--db is required" : $"no such file {dbFile}");
}

using SqliteConnection ours = InMemoryCopy(dbFile);
VornaHelper.RegisterSQLiteUserFunctions(ours.Handle!.DangerousGetHandle(), null);
using SqliteConnection theirs = InMemoryCopy(dbFile);
var compiled = new Dictionary<string, Regex>();
theirs.CreateFunction("regexp", (string pattern, string? text) =>
{
    if (!compiled.TryGetValue(pattern, out Regex? regex))
    {
        // The same '/body/' or '/body/i' texts, ^ and $ at every line.
        bool ignoreCase = pattern.EndsWith("/i", StringComparison.Ordinal);
        string body = pattern[1..(pattern.Length - (ignoreCase ? 2 : 1))];
        RegexOptions options = RegexOptions.Compiled | RegexOptions.Multiline | RegexOptions.CultureInvariant;
        regex = new Regex(body, ignoreCase ? options | RegexOptions.IgnoreCase : options);
        compiled.Add(pattern, regex);
    }
    return regex.IsMatch(text ?? "");
}, isDeterministic: true);
theirs.CreateFunction("one", (string? text) => true, isDeterministic: true);

long rows = Scalar(ours, "SELECT count(*) FROM tracks", null);
Console.WriteLine($"\n.NET: Microsoft.Data.Sqlite {typeof(SqliteConnection).Assembly.GetName().Version} " +
                  $"(SQLite {ours.ServerVersion}), {Environment.Version} runtime, " +
                  $"{rows:N0} rows, median of {reps} run(s) each, one thread.");

var goals = new List<(string What, double Ratio, double Ceiling)>();

// The bodies of compare_run's REGEXP table, in its order.
string alternation = "velvet|thunder|mirror|neon|aurora|nocturne|serenade|lullaby|rhapsody|ballad|requiem|" +
                     "sonata|overture|prelude|fugue|etude|waltz|tango|bolero|mazurka";
(string What, string Body)[] patterns =
{
    ("anchored prefix", "^love"), ("mid-string literal", "heart"), ("accented literal", "élise"),
    ("alternation of 20 literals", alternation), ("class with repetition", "[0-9]{4}"), ("no row matches", "xyzzy"),
};
var regexpTable = new List<string[]>();
var theirsMedians = new List<double>();
var notes = new List<string>();
const string sql = "SELECT count(*) FROM tracks WHERE title REGEXP $p";
foreach ((string what, string body) in patterns)
{
    foreach (bool ci in new[] { true, false })
    {
        string pattern = "/" + body + (ci ? "/i" : "/");
        string label = what + (ci ? ", case-insensitive" : "");
        var oursMs = new List<double>();
        var theirsMs = new List<double>();
        // Untimed first runs: the Regex is compiled and both paths warmed.
        long oursRows = Scalar(ours, sql, pattern), theirsRows = Scalar(theirs, sql, pattern);
        for (int rep = 0; rep < reps; rep++)
        {
            oursMs.Add(Time(() => oursRows = Scalar(ours, sql, pattern)));
            theirsMs.Add(Time(() => theirsRows = Scalar(theirs, sql, pattern)));
        }
        double ratio = Median(oursMs) / Median(theirsMs);
        theirsMedians.Add(Median(theirsMs));
        bool same = oursRows == theirsRows;
        if (!same)
        {
            notes.Add($"  * {label}: Regex matched {theirsRows:N0} rows, ours {oursRows:N0}");
        }
        regexpTable.Add(new[]
        {
            label, $"{oursRows:N0}", Ms(Median(oursMs)), Ms(Median(theirsMs)) + (same ? "" : " *"), $"{ratio:F2}x",
        });
        goals.Add(($"regexp / .NET Regex function: {label}", ratio, 0.2));
    }
}
// What a row costs before any matching: the scan, and the crossing into a
// C# function.
var floorMs = new List<double>();
var crossingMs = new List<double>();
for (int rep = 0; rep < reps; rep++)
{
    floorMs.Add(Time(() => Scalar(ours, "SELECT count(*) FROM tracks WHERE length(title) >= 0", null)));
    crossingMs.Add(Time(() => Scalar(theirs, "SELECT count(*) FROM tracks WHERE one(title)", null)));
}
notes.Add($"Floors: the scan with length(title) >= 0 {Ms(Median(floorMs))}; a C# function answering true, " +
          $"one(title), {Ms(Median(crossingMs))}.");
notes.Insert(0, "Both get '/<pattern>/' or '/<pattern>/i'; the Regex function compiles each text once " +
                "(RegexOptions.Compiled | Multiline | CultureInvariant, IgnoreCase for /i) and keeps it.");
Print(".NET: SELECT count(*) FROM tracks WHERE title REGEXP <pattern>, our regexp beside a CreateFunction over Regex",
      new[] { "pattern", "rows matched", "ours", ".NET Regex", "ours / .NET Regex" }, regexpTable, notes);

var gainTable = new List<string[]>();
foreach ((string size, int samples, int calls) in new[] { ("16 KiB", 4096, 20000), ("64 MiB", 16 << 20, 2) })
{
    float[] a = Enumerable.Range(0, samples).Select(i => (float)Math.Sin(i * 0.001)).ToArray();
    float[] b = (float[])a.Clone();
    VornaHelper.ApplyGain(a, -3.0, 0.9);
    PlainGain(b, -3.0, 0.9);
    bool same = a.AsSpan().SequenceEqual(b);
    var oursNs = new List<double>();
    var plainNs = new List<double>();
    for (int rep = 0; rep < Math.Max(reps, 5); rep++)
    {
        // Alternately down and back up, so the samples stay where they are.
        oursNs.Add(Time(() => { for (int k = 0; k < calls; k++) VornaHelper.ApplyGain(a, k % 2 == 0 ? -3.0 : 3.0, 1.0); }) * 1e6 / calls);
        plainNs.Add(Time(() => { for (int k = 0; k < calls; k++) PlainGain(b, k % 2 == 0 ? -3.0 : 3.0, 1.0); }) * 1e6 / calls);
    }
    double ratio = Median(oursNs) / Median(plainNs);
    gainTable.Add(new[] { size, Ns(Median(oursNs)), Ns(Median(plainNs)), $"{1 / ratio:F2}x", same ? "yes" : "NO" });
    goals.Add(($"ApplyGain / plain C# loop: {size}", ratio, size == "16 KiB" ? 0.25 : double.NaN));
}
Print(".NET: VornaHelper.ApplyGain(float[]) beside a plain C# loop, (float)((double)s * (double)(float)factor)",
      new[] { "buffer", "ApplyGain", "C# loop", "C# loop / ApplyGain", "same bits" }, gainTable, new List<string>());

Console.WriteLine("\n.NET goals (time of ours / time of the .NET way; targets, not tests)\n");
int width = goals.Max(g => g.What.Length);
foreach ((string what, double ratio, double ceiling) in goals)
{
    string verdict = double.IsNaN(ceiling) ? "no target"
        : ratio <= ceiling ? $"(target <= {ceiling:F2}): met" : $"(target <= {ceiling:F2}): missed by {(ratio / ceiling - 1) * 100:F0}%";
    Console.WriteLine($"  {what.PadRight(width)} {ratio,5:F2}  {verdict}");
}
// No regexp can take less than the scan it filters: that bounds every
// regexp ratio from below.
Console.WriteLine($"\n  The scan alone (length(title) >= 0) takes {Median(floorMs) / theirsMedians.Max():F2} to " +
                  $"{Median(floorMs) / theirsMedians.Min():F2} of the .NET way's time on these patterns: " +
                  "no regexp ratio can be lower.");
return 0;

static int Usage(string why)
{
    Console.Error.WriteLine($"VornaCompare: {why}\nusage: VornaCompare --db FILE [--reps N]");
    return 2;
}

static SqliteConnection InMemoryCopy(string file)
{
    using var source = new SqliteConnection($"Data Source={file};Mode=ReadOnly");
    source.Open();
    var copy = new SqliteConnection("Data Source=:memory:");
    copy.Open();
    source.BackupDatabase(copy);
    return copy;
}

static long Scalar(SqliteConnection db, string sql, string? pattern)
{
    using SqliteCommand command = db.CreateCommand();
    command.CommandText = sql;
    if (pattern is not null)
    {
        command.Parameters.AddWithValue("$p", pattern);
    }
    return Convert.ToInt64(command.ExecuteScalar());
}

static double Time(Action action)
{
    long start = Stopwatch.GetTimestamp();
    action();
    return Stopwatch.GetElapsedTime(start).TotalMilliseconds;
}

static double Median(List<double> values)
{
    var sorted = values.Order().ToList();
    return sorted.Count % 2 == 1 ? sorted[sorted.Count / 2] : (sorted[sorted.Count / 2 - 1] + sorted[sorted.Count / 2]) / 2;
}

static string Ms(double ms) => ms < 10 ? $"{ms:F2} ms" : $"{ms:F1} ms";

static string Ns(double ns) => ns < 1e4 ? $"{ns:F0} ns" : ns < 1e7 ? $"{ns / 1e3:F1} us" : $"{ns / 1e6:F2} ms";

// The loop a C# developer would write for the same formula.
static void PlainGain(float[] samples, double gaindB, double volume)
{
    double factor = (float)(Math.Pow(10.0, gaindB / 20.0) * volume);
    for (int i = 0; i < samples.Length; i++)
    {
        samples[i] = (float)(samples[i] * factor);
    }
}

static void Print(string title, string[] header, List<string[]> rows, List<string> notes)
{
    int[] width = header.Select((h, c) => Math.Max(h.Length, rows.Count == 0 ? 0 : rows.Max(r => r[c].Length))).ToArray();
    Console.WriteLine($"\n{title}\n");
    void Line(string[] cells) =>
        Console.WriteLine("| " + string.Join(" | ", cells.Select((s, c) => c == 0 ? s.PadRight(width[c]) : s.PadLeft(width[c]))) + " |");
    Line(header);
    Console.WriteLine("|" + string.Join("|", width.Select((w, c) => new string('-', w + 1) + (c > 0 ? ":" : "-"))) + "|");
    foreach (string[] row in rows)
    {
        Line(row);
    }
    if (notes.Count > 0)
    {
        Console.WriteLine();
    }
    foreach (string note in notes)
    {
        Console.WriteLine(note);
    }
}
