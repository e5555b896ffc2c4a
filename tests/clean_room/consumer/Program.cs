// Installs the helper on a Microsoft.Data.Sqlite connection as a user of
// the packages would, with the generator over the dictionary package, and
// prints the one row the query in args[0] answers, its columns joined by |.
// With --files FOLDER, the file side instead, as files.py does it.
using Microsoft.Data.Sqlite;
using Tormel.Vorna.Core;

if (args.Length == 2 && args[0] == "--files")
{
    string folder = args[1];
    string[] paths = Directory.GetFiles(folder).OrderBy(p => p, StringComparer.Ordinal).ToArray();
    LoudnessReport report = await MusicFiles.MeasureLoudnessAsync(paths);
    string[] errors = report.Tracks.Where(t => t.Error != null).Select(t => $"{t.Path}: {t.Error}").ToArray();
    if (errors.Length > 0)
    {
        Console.Error.WriteLine("consumer: " + string.Join("; ", errors));
        return 1;
    }
    IReadOnlyDictionary<string, string> failed = await MusicFiles.WriteReplayGainTagsAsync(report.ReplayGainTags());
    if (failed.Count > 0)
    {
        Console.Error.WriteLine("consumer: not tagged: " + string.Join("; ", failed.Select(f => $"{f.Key}: {f.Value}")));
        return 1;
    }
    ScanCounts counts = await MusicFiles.ScanAsync(Path.Combine(folder, "..", "library.db"), new[] { folder }, loudness: true);
    string lufs = string.Join(" ", report.Tracks.Select(t => Math.Round(t.Loudness!.IntegratedLufs).ToString(System.Globalization.CultureInfo.InvariantCulture)));
    Console.WriteLine($"{lufs} LUFS, {paths.Length} tagged, {counts.Added} added, {counts.Measured} measured");
    return 0;
}

using var connection = new SqliteConnection("Data Source=:memory:");
connection.Open();
VornaHelper.RegisterSQLiteUserFunctions(connection.Handle!.DangerousGetHandle(), VornaHelper.DictionaryGenerator);
using var command = connection.CreateCommand();
command.CommandText = args[0];
using var reader = command.ExecuteReader();
if (!reader.Read())
{
    Console.Error.WriteLine("consumer: the query answered no row");
    return 1;
}
var values = new string[reader.FieldCount];
for (int i = 0; i < values.Length; i++)
{
    values[i] = reader.IsDBNull(i) ? "NULL" : Convert.ToString(reader.GetValue(i))!;
}
Console.WriteLine(string.Join("|", values));
return 0;
