using System.Diagnostics;
using System.Runtime.Versioning;
using Xunit;

namespace Tormel.Vorna.Core.Tests;

/// <summary>
/// The file side through .NET (MusicFiles over libvornahelper_files), on
/// files made by sox and flac.
/// </summary>
[SupportedOSPlatform("linux")]
public sealed class MusicFilesTests : IDisposable
{
    private readonly string dir = Directory.CreateTempSubdirectory("vorna-files-").FullName;
    private readonly string music;
    private readonly string loud, quiet;

    public MusicFilesTests()
    {
        music = Path.Combine(dir, "music");
        Directory.CreateDirectory(music);
        loud = Sine(Path.Combine(music, "loud.flac"), volume: 0.5, channels: 2);
        quiet = Sine(Path.Combine(music, "quiet.flac"), volume: 0.05, channels: 1);
    }

    public void Dispose() => Directory.Delete(dir, recursive: true);

    private static string Run(string tool, params string[] args)
    {
        var start = new ProcessStartInfo(tool) { RedirectStandardOutput = true, RedirectStandardError = true };
        foreach (string a in args) start.ArgumentList.Add(a);
        using Process p = Process.Start(start)!;
        string output = p.StandardOutput.ReadToEnd();
        string errors = p.StandardError.ReadToEnd();
        p.WaitForExit();
        Assert.True(p.ExitCode == 0, $"{tool}: {errors}");
        return output;
    }

    /// <summary>A 997 Hz sine of peak <paramref name="volume"/> in every channel: sox, then flac.</summary>
    private static string Sine(string path, double volume, int channels, int seconds = 3)
    {
        string wav = Path.ChangeExtension(path, ".wav");
        Run("sox", "-n", "-r", "44100", "-c", channels.ToString(), "-b", "16", wav,
            "synth", seconds.ToString(), "sine", "997", "vol", volume.ToString(System.Globalization.CultureInfo.InvariantCulture));
        if (path.EndsWith(".flac"))
        {
            Run("flac", "-s", "-f", "-o", path, wav);
            File.Delete(wav);
        }
        return path;
    }

    [Fact]
    public async Task MeasuresTracksAndAlbumAndNamesTheFileItCannotRead()
    {
        LoudnessReport m = await MusicFiles.MeasureLoudnessAsync(new[] { loud, quiet }, album: true);
        Loudness l = m.Tracks[0].Loudness!, q = m.Tracks[1].Loudness!;
        // -6 dBFS in both channels is -6 LUFS; one mono channel counts once.
        Assert.InRange(l.IntegratedLufs, -6.07, -5.97);
        Assert.InRange(q.IntegratedLufs, -29.08, -28.98);
        Assert.Equal(-18 - l.IntegratedLufs, l.GainDb);
        Assert.Equal(l.TruePeak, m.Album!.TruePeak);

        string missing = Path.Combine(dir, "missing.flac");
        m = await MusicFiles.MeasureLoudnessAsync(new[] { missing, loud }, album: true);
        Assert.Contains("No such file", m.Tracks[0].Error);
        Assert.Null(m.Tracks[0].Loudness);
        Assert.Null(m.Album);

        string silent = Sine(Path.Combine(dir, "silent.wav"), volume: 0, channels: 2);
        Loudness s = (await MusicFiles.MeasureLoudnessAsync(new[] { silent })).Tracks[0].Loudness!;
        Assert.True(s.Silent);
        Assert.Equal(double.NegativeInfinity, s.IntegratedLufs);
        Assert.Null(s.GainDb);
    }

    [Fact]
    public async Task ScanCountsMeasuresAndComesBackUnchanged()
    {
        File.WriteAllText(Path.Combine(music, "broken.flac"), "fLaC and no more");
        string library = Path.Combine(dir, "library.db");
        var stages = new HashSet<FileStage>();
        var progress = new SynchronousProgress(p => { lock (stages) stages.Add(p.Stage); });
        ScanCounts counts = await MusicFiles.ScanAsync(library, new[] { music }, loudness: true, progress);
        Assert.Equal((2L, 2L), (counts.Added, counts.Measured));
        Assert.Contains("broken.flac", Assert.Single(counts.Skipped));
        Assert.Equal(new HashSet<FileStage> { FileStage.ReadingTags, FileStage.Measuring }, stages);

        counts = await MusicFiles.ScanAsync(library, new[] { music });
        Assert.Equal((0L, 2L), (counts.Added, counts.Unchanged));

        string other = Path.Combine(dir, "other.db");
        using (var connection = new Microsoft.Data.Sqlite.SqliteConnection($"Data Source={other};Pooling=False"))
        {
            connection.Open();
            using var command = connection.CreateCommand();
            command.CommandText = "CREATE TABLE tracks(name TEXT)";
            command.ExecuteNonQuery();
        }
        await Assert.ThrowsAsync<FileSideException>(() => MusicFiles.ScanAsync(other, new[] { music }));
    }

    [Fact]
    public async Task TagsAreTheMeasuredValuesAndARefusedFileIsNamed()
    {
        LoudnessReport m = await MusicFiles.MeasureLoudnessAsync(new[] { loud, quiet }, album: true);
        Assert.Empty(await MusicFiles.WriteReplayGainTagsAsync(m.ReplayGainTags()));
        string tags = Run("metaflac", "--export-tags-to=-", loud);
        Assert.Contains($"REPLAYGAIN_TRACK_GAIN={m.Tracks[0].Loudness!.GainDb:F2} dB", tags);
        Assert.Contains($"REPLAYGAIN_ALBUM_GAIN={m.Album!.GainDb:F2} dB", tags);

        File.SetUnixFileMode(quiet, UnixFileMode.UserRead | UnixFileMode.GroupRead | UnixFileMode.OtherRead);
        IReadOnlyDictionary<string, string> failed =
            await MusicFiles.WriteReplayGainTagsAsync(new[] { new ReplayGainTags(quiet, -1, 0.5) });
        Assert.Contains("read-only", failed[quiet]);
    }

    [Fact]
    public async Task CancellingStopsBetweenFiles()
    {
        var paths = Enumerable.Range(0, 80).Select(i => i % 2 == 0 ? loud : quiet).ToArray();
        using var cancel = new CancellationTokenSource();
        var progress = new SynchronousProgress(_ => cancel.Cancel());
        await Assert.ThrowsAnyAsync<OperationCanceledException>(
            () => MusicFiles.MeasureLoudnessAsync(paths, progress: progress, cancellationToken: cancel.Token));
    }

    [Fact]
    public async Task GainFileWritesTheGainInPlaceAndRefusesAnInputItCannotUse()
    {
        var stages = new List<FileStage>();
        var progress = new SynchronousProgress(p => { lock (stages) if (stages.Count == 0 || stages[^1] != p.Stage) stages.Add(p.Stage); });
        GainResult g = await MusicFiles.GainFileAsync(quiet, null,
            new GainOptions { Normalize = true, TargetLufs = -20 }, progress);
        Assert.Equal(new[] { FileStage.Measuring, FileStage.Gaining }, stages);
        Assert.Equal(-20, g.Before!.IntegratedLufs + g.AppliedDb, 9);
        Assert.Equal(g.AppliedDb, g.WantedDb);
        Assert.InRange(g.WrittenPeak!.Value, 1e-3, 1.0);
        Assert.Empty(g.Warnings);
        // A fixed gain measures nothing: the normalisation's fields are null, as in every binding.
        GainResult fixedGain = await MusicFiles.GainFileAsync(quiet, Path.Combine(dir, "fixed.flac"),
            new GainOptions { GainDb = -1 });
        Assert.Equal((-1.0, (Loudness?)null, (double?)null, (double?)null),
            (fixedGain.AppliedDb, fixedGain.Before, fixedGain.WantedDb, fixedGain.WrittenPeak));
        Loudness after = (await MusicFiles.MeasureLoudnessAsync(new[] { quiet })).Tracks[0].Loudness!;
        Assert.InRange(after.IntegratedLufs, -20.02, -19.98);

        string output = Path.Combine(dir, "x.flac");
        var refused = await Assert.ThrowsAsync<GainRefusedException>(
            () => MusicFiles.GainFileAsync(Path.Combine(dir, "missing.flac"), output, new GainOptions { GainDb = 1 }));
        Assert.Contains("missing.flac", refused.Message);
        Assert.False(File.Exists(output));
    }

    /// <summary>Reports on the calling thread, so the test sees each report before the call goes on.</summary>
    private sealed class SynchronousProgress(Action<FileProgress> report) : IProgress<FileProgress>
    {
        public void Report(FileProgress value) => report(value);
    }
}
