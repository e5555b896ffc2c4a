using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;
using System.Threading.Tasks;

namespace Tormel.Vorna.Core;

/// <summary>What a file-side call is doing when it reports progress.</summary>
public enum FileStage
{
    /// <summary>A scan storing new and changed files in the library.</summary>
    ReadingTags = 1,
    /// <summary>Measuring loudness.</summary>
    Measuring = 2,
    /// <summary>Writing ReplayGain tags.</summary>
    Tagging = 3,
    /// <summary>Writing a gained file, in audio frames.</summary>
    Gaining = 4,
}

/// <summary><paramref name="Done"/> of <paramref name="Total"/> units of <paramref name="Stage"/> finished: files, or audio frames while measuring.</summary>
/// <param name="Stage">The stage.</param>
/// <param name="Done">Units done.</param>
/// <param name="Total">Units the stage has.</param>
public readonly record struct FileProgress(FileStage Stage, long Done, long Total);

/// <summary>What a scan did.</summary>
/// <param name="Added">Rows added.</param>
/// <param name="Updated">Rows read again because their file changed.</param>
/// <param name="Removed">Rows of files no longer found.</param>
/// <param name="Unchanged">Files unchanged since the last scan, not read again.</param>
/// <param name="Measured">Files measured and their gain stored (with loudness).</param>
/// <param name="Skipped">"PATH: reason" for each file or folder that could not be read, in path order.</param>
/// <param name="Truncated">"PATH: ..." for each FLAC whose stream ends before its header says; its row holds what its frames reach.</param>
public sealed record ScanCounts(long Added, long Updated, long Removed, long Unchanged, long Measured,
    IReadOnlyList<string> Skipped, IReadOnlyList<string> Truncated);

/// <summary>EBU R128 values of a track or an album.</summary>
/// <param name="IntegratedLufs">Integrated loudness; negative infinity when silent.</param>
/// <param name="RangeLu">Loudness range; 0 for silence.</param>
/// <param name="TruePeak">True peak, linear (1.0 is 0 dBTP), the highest channel's.</param>
/// <param name="TruePeakDbtp">True peak in dBTP; negative infinity for digital silence.</param>
/// <param name="GainDb">ReplayGain 2.0 gain to -18 LUFS; null when silent.</param>
public sealed record Loudness(double IntegratedLufs, double RangeLu, double TruePeak, double TruePeakDbtp,
    double? GainDb)
{
    /// <summary>Nothing above the -70 LUFS gate: no gain.</summary>
    public bool Silent => GainDb is null;
}

/// <summary>One file's measurement.</summary>
/// <param name="Path">The file, as given.</param>
/// <param name="Loudness">Its values; null when it could not be measured.</param>
/// <param name="Error">Why it could not be measured ("cancelled" when not reached); null when it was.</param>
public sealed record TrackLoudness(string Path, Loudness? Loudness, string? Error);

/// <summary>The ReplayGain 2.0 tags to write into a file.</summary>
/// <param name="Path">The file.</param>
/// <param name="TrackGainDb">Track gain, dB.</param>
/// <param name="TrackPeak">Track peak, linear.</param>
/// <param name="AlbumGainDb">Album gain, dB; the album pair is written when given.</param>
/// <param name="AlbumPeak">Album peak, linear.</param>
public sealed record ReplayGainTags(string Path, double TrackGainDb, double TrackPeak,
    double? AlbumGainDb = null, double? AlbumPeak = null);

/// <summary>What <see cref="MusicFiles.MeasureLoudnessAsync"/> measured.</summary>
/// <param name="Tracks">One per path, in the order given.</param>
/// <param name="Album">The album's values over every track gated together, when asked for and every track was measured.</param>
public sealed record LoudnessReport(IReadOnlyList<TrackLoudness> Tracks, Loudness? Album)
{
    /// <summary>
    /// The tags <c>vorna loudness --tag</c> writes: every measured track
    /// that is not silent, with the album's pair when there is an album.
    /// </summary>
    public IReadOnlyList<ReplayGainTags> ReplayGainTags()
    {
        Loudness? album = Album is { Silent: false } ? Album : null;
        var tags = new List<ReplayGainTags>();
        foreach (TrackLoudness t in Tracks)
        {
            if (t.Loudness is { GainDb: double gain } l)
            {
                tags.Add(new ReplayGainTags(t.Path, gain, l.TruePeak, album?.GainDb, album?.TruePeak));
            }
        }
        return tags;
    }
}

/// <summary>A file-side call that failed as a whole, such as a library database that cannot be opened or written.</summary>
public class FileSideException : System.IO.IOException
{
    /// <summary>Makes one with the native library's message.</summary>
    public FileSideException(string message) : base(message) { }
}

/// <summary>
/// VornaHelper's file side: scanning folders into a library database,
/// measuring loudness (EBU R128), writing ReplayGain 2.0 tags and gaining a
/// file's audio (<see cref="GainFileAsync"/>), through
/// the native <c>libvornahelper_files.so</c> (Linux; beside the application,
/// or installed by the DEB; this package does not carry it yet).
/// </summary>
/// <remarks>
/// <para>
/// Each method runs on a thread-pool thread and measures on up to one
/// thread per core. Progress is reported as work is done (files, or audio
/// frames while measuring); the cancellation token is read at each report,
/// and once cancelled the task ends with
/// an <see cref="OperationCanceledException"/>, keeping what was done (a
/// scan's committed rows, the files tagged). A file that cannot be read is
/// reported in the result, not thrown.
/// </para>
/// <code>
/// ScanCounts counts = await MusicFiles.ScanAsync("library.db", new[] { "/music" }, loudness: true);
/// LoudnessReport m = await MusicFiles.MeasureLoudnessAsync(new[] { "01.flac", "02.flac" }, album: true);
/// await MusicFiles.WriteReplayGainTagsAsync(m.ReplayGainTags());
/// </code>
/// </remarks>
public static unsafe partial class MusicFiles
{
    /// <summary>
    /// Brings the library database at <paramref name="library"/> (created
    /// when missing) up to date with the audio files under
    /// <paramref name="dirs"/>: unchanged files are not read again, files no
    /// longer found are removed, only rows under the folders are touched.
    /// With <paramref name="loudness"/>, the files whose tags hold no
    /// ReplayGain gain are measured and their gain to -18 LUFS stored.
    /// </summary>
    /// <exception cref="FileSideException">The library could not be opened or written, or is not a library (it is then left as it was).</exception>
    /// <exception cref="OperationCanceledException">Cancelled; the rows committed stay.</exception>
    public static Task<ScanCounts> ScanAsync(string library, IReadOnlyList<string> dirs, bool loudness = false,
        IProgress<FileProgress>? progress = null, CancellationToken cancellationToken = default)
    {
        ArgumentNullException.ThrowIfNull(library);
        ArgumentNullException.ThrowIfNull(dirs);
        if (dirs.Count == 0) throw new ArgumentException("at least one folder is needed", nameof(dirs));
        return Run(progress, cancellationToken, call =>
        {
            using var texts = new Utf8Texts(dirs);
            using var name = new Utf8Texts(new[] { library });
            ScanResult result = default;
            result.Size = (uint)sizeof(ScanResult);
            FileOptions options = call.Options(loudness ? ScanLoudness : 0);
            try
            {
                int rc = Native.Instance.Scan(name[0], texts.Array, (nuint)dirs.Count, &options, &result);
                var skipped = new string[(int)result.SkippedCount];
                for (int i = 0; i < skipped.Length; i++) skipped[i] = Text(result.Skipped[i])!;
                var truncated = new string[(int)result.TruncatedCount];
                for (int i = 0; i < truncated.Length; i++) truncated[i] = Text(result.Truncated[i])!;
                call.Finish(rc, result.Error);
                return new ScanCounts((long)result.Added, (long)result.Updated, (long)result.Removed,
                    (long)result.Unchanged, (long)result.Measured, skipped, truncated);
            }
            finally
            {
                Native.Instance.ScanFree(&result);
            }
        });
    }

    /// <summary>
    /// Measures each file as EBU R128 does: integrated loudness, loudness
    /// range, true peak and the ReplayGain 2.0 gain; with
    /// <paramref name="album"/>, the album's values too (every track gated
    /// together), once every track was measured.
    /// </summary>
    /// <exception cref="OperationCanceledException">Cancelled.</exception>
    public static Task<LoudnessReport> MeasureLoudnessAsync(IReadOnlyList<string> paths, bool album = false,
        IProgress<FileProgress>? progress = null, CancellationToken cancellationToken = default)
    {
        ArgumentNullException.ThrowIfNull(paths);
        return Run(progress, cancellationToken, call =>
        {
            using var texts = new Utf8Texts(paths);
            MeasureResult result = default;
            result.Size = (uint)sizeof(MeasureResult);
            FileOptions options = call.Options(album ? MeasureAlbum : 0);
            try
            {
                int rc = Native.Instance.Measure(texts.Array, (nuint)paths.Count, &options, &result);
                call.Finish(rc, result.Error);
                var tracks = new TrackLoudness[(int)result.Count];
                for (int i = 0; i < tracks.Length; i++)
                {
                    TrackResult t = result.Tracks[i];
                    tracks[i] = t.Error == null
                        ? new TrackLoudness(paths[i], From(t.Loudness), null)
                        : new TrackLoudness(paths[i], null, Text(t.Error));
                }
                return new LoudnessReport(tracks, result.HasAlbum != 0 ? From(result.Album) : null);
            }
            finally
            {
                Native.Instance.MeasureFree(&result);
            }
        });
    }

    /// <summary>
    /// Writes ReplayGain 2.0 tags into each file (REPLAYGAIN_* Vorbis
    /// comments, R128_* in Opus, ID3v2 TXXX frames in MP3, WAV and AIFF),
    /// leaving the audio untouched. Each file is written all or nothing; a
    /// read-only file is refused.
    /// </summary>
    /// <returns>Path to reason for each file not tagged; empty when all were.</returns>
    /// <exception cref="OperationCanceledException">Cancelled; the files tagged stay so.</exception>
    public static Task<IReadOnlyDictionary<string, string>> WriteReplayGainTagsAsync(IReadOnlyList<ReplayGainTags> tags,
        IProgress<FileProgress>? progress = null, CancellationToken cancellationToken = default)
    {
        ArgumentNullException.ThrowIfNull(tags);
        return Run(progress, cancellationToken, call =>
        {
            var paths = new string[tags.Count];
            for (int i = 0; i < paths.Length; i++) paths[i] = tags[i].Path;
            using var texts = new Utf8Texts(paths);
            var native = new ReplayGainNative[Math.Max(1, tags.Count)];
            for (int i = 0; i < tags.Count; i++)
            {
                ReplayGainTags t = tags[i];
                native[i] = new ReplayGainNative
                {
                    Path = texts[i],
                    TrackGainDb = t.TrackGainDb,
                    TrackPeak = t.TrackPeak,
                    Album = t.AlbumGainDb is null ? 0 : 1,
                    AlbumGainDb = t.AlbumGainDb ?? 0,
                    AlbumPeak = t.AlbumPeak ?? 0,
                };
            }
            TagResult result = default;
            result.Size = (uint)sizeof(TagResult);
            FileOptions options = call.Options(0);
            try
            {
                int rc;
                fixed (ReplayGainNative* first = native)
                {
                    rc = Native.Instance.Tag(first, (nuint)tags.Count, &options, &result);
                }
                call.Finish(rc, result.Error);
                var failed = new Dictionary<string, string>();
                for (int i = 0; i < (int)result.Count; i++)
                {
                    if (result.Errors[i] != null) failed[paths[i]] = Text(result.Errors[i])!;
                }
                return (IReadOnlyDictionary<string, string>)failed;
            }
            finally
            {
                Native.Instance.TagFree(&result);
            }
        });
    }

    private const uint ScanLoudness = 1;
    private const uint MeasureAlbum = 2;
    private const int Cancelled = 2;

    private static Task<T> Run<T>(IProgress<FileProgress>? progress, CancellationToken token, Func<Call, T> work)
    {
        token.ThrowIfCancellationRequested();
        _ = Native.Instance;  // a missing library fails the call, not a pool thread
        return Task.Run(() =>
        {
            using var call = new Call(progress, token);
            return work(call);
        }, token);
    }

    /// <summary>One call's progress and cancellation, reached from the native callback through a GC handle.</summary>
    private sealed class Call : IDisposable
    {
        private readonly IProgress<FileProgress>? progress;
        private readonly CancellationToken token;
        private GCHandle handle;

        public Call(IProgress<FileProgress>? progress, CancellationToken token)
        {
            this.progress = progress;
            this.token = token;
            handle = GCHandle.Alloc(this);
        }

        public FileOptions Options(uint flags) => new()
        {
            Size = (uint)sizeof(FileOptions),
            Flags = flags,
            Progress = &OnProgress,
            User = GCHandle.ToIntPtr(handle),
        };

        public void Finish(int rc, byte* error)
        {
            if (rc < 0) throw new FileSideException(Text(error) ?? "the file side failed");
            if (rc == Cancelled) throw new OperationCanceledException(token);
        }

        [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
        private static int OnProgress(IntPtr user, int stage, ulong done, ulong total)
        {
            // Nothing may unwind into the native frames.
            try
            {
                var call = (Call)GCHandle.FromIntPtr(user).Target!;
                call.progress?.Report(new FileProgress((FileStage)stage, (long)done, (long)total));
                return call.token.IsCancellationRequested ? 1 : 0;
            }
            catch (Exception)
            {
                return 1;
            }
        }

        public void Dispose()
        {
            if (handle.IsAllocated) handle.Free();
        }
    }

    private static Loudness From(LoudnessNative l) =>
        new(l.IntegratedLufs, l.RangeLu, l.TruePeak, l.TruePeakDbtp, l.Silent != 0 ? null : l.GainDb);

    private static string? Text(byte* text) => text == null ? null : Marshal.PtrToStringUTF8((IntPtr)text);

    /// <summary>0-terminated UTF-8 copies of texts, and an array of pointers to them, freed together.</summary>
    private sealed class Utf8Texts : IDisposable
    {
        private readonly IntPtr[] texts;
        private readonly IntPtr array;

        public Utf8Texts(IReadOnlyList<string> values)
        {
            texts = new IntPtr[values.Count];
            array = Marshal.AllocHGlobal(IntPtr.Size * Math.Max(1, values.Count));
            for (int i = 0; i < values.Count; i++)
            {
                ArgumentNullException.ThrowIfNull(values[i]);
                texts[i] = Marshal.StringToCoTaskMemUTF8(values[i]);
                ((IntPtr*)array)[i] = texts[i];
            }
        }

        public byte* this[int i] => (byte*)texts[i];
        public byte** Array => (byte**)array;

        public void Dispose()
        {
            foreach (IntPtr t in texts) Marshal.FreeCoTaskMem(t);
            Marshal.FreeHGlobal(array);
        }
    }

    // ext/vornahelper_files.h's structs, field for field.
    [StructLayout(LayoutKind.Sequential)]
    private struct FileOptions
    {
        public uint Size;
        public uint Flags;
        public delegate* unmanaged[Cdecl]<IntPtr, int, ulong, ulong, int> Progress;
        public IntPtr User;
    }

    [StructLayout(LayoutKind.Sequential)]
    private struct ScanResult
    {
        public uint Size;
        public ulong Added, Updated, Removed, Unchanged, Measured;
        public nuint SkippedCount;
        public byte** Skipped;
        public nuint TruncatedCount;
        public byte** Truncated;
        public byte* Error;
    }

    [StructLayout(LayoutKind.Sequential)]
    private struct LoudnessNative
    {
        public double IntegratedLufs, RangeLu, TruePeak, TruePeakDbtp, GainDb;
        public int Silent;
    }

    [StructLayout(LayoutKind.Sequential)]
    private struct TrackResult
    {
        public LoudnessNative Loudness;
        public byte* Error;
    }

    [StructLayout(LayoutKind.Sequential)]
    private struct MeasureResult
    {
        public uint Size;
        public nuint Count;
        public TrackResult* Tracks;
        public int HasAlbum;
        public LoudnessNative Album;
        public byte* Error;
    }

    [StructLayout(LayoutKind.Sequential)]
    private struct ReplayGainNative
    {
        public byte* Path;
        public double TrackGainDb, TrackPeak;
        public int Album;
        public double AlbumGainDb, AlbumPeak;
    }

    [StructLayout(LayoutKind.Sequential)]
    private struct TagResult
    {
        public uint Size;
        public nuint Count;
        public byte** Errors;
        public byte* Error;
    }

    /// <summary>libvornahelper_files, loaded on first use: beside the application, else the system's.</summary>
    private sealed class Native
    {
        private static readonly Lazy<Native> instance = new(() => new Native(), LazyThreadSafetyMode.ExecutionAndPublication);
        public static Native Instance => instance.Value;

        public readonly delegate* unmanaged[Cdecl]<byte*, byte**, nuint, FileOptions*, ScanResult*, int> Scan;
        public readonly delegate* unmanaged[Cdecl]<ScanResult*, void> ScanFree;
        public readonly delegate* unmanaged[Cdecl]<byte**, nuint, FileOptions*, MeasureResult*, int> Measure;
        public readonly delegate* unmanaged[Cdecl]<MeasureResult*, void> MeasureFree;
        public readonly delegate* unmanaged[Cdecl]<ReplayGainNative*, nuint, FileOptions*, TagResult*, int> Tag;
        public readonly delegate* unmanaged[Cdecl]<TagResult*, void> TagFree;
        // Null in a library older than the file gain, which still serves the rest.
        public readonly delegate* unmanaged[Cdecl]<GainRequestNative*, FileOptions*, GainResultNative*, int> Gain;
        public readonly delegate* unmanaged[Cdecl]<GainResultNative*, void> GainFree;

        private Native()
        {
            if (!OperatingSystem.IsLinux())
            {
                throw new PlatformNotSupportedException("Tormel.Vorna.Core: the file side is Linux only for now");
            }
            if (!NativeLibrary.TryLoad("libvornahelper_files.so", typeof(MusicFiles).Assembly, null, out IntPtr handle)
                && !NativeLibrary.TryLoad("libvornahelper_files.so.0", out handle))
            {
                throw new DllNotFoundException(
                    "Tormel.Vorna.Core: libvornahelper_files.so (the file side) was not found beside the application " +
                    "or on the system; it comes with a Linux build or the DEB, not yet with this package");
            }
            Scan = (delegate* unmanaged[Cdecl]<byte*, byte**, nuint, FileOptions*, ScanResult*, int>)Export(handle, "vorna_scan");
            ScanFree = (delegate* unmanaged[Cdecl]<ScanResult*, void>)Export(handle, "vorna_scan_result_free");
            Measure = (delegate* unmanaged[Cdecl]<byte**, nuint, FileOptions*, MeasureResult*, int>)Export(handle, "vorna_measure_loudness");
            MeasureFree = (delegate* unmanaged[Cdecl]<MeasureResult*, void>)Export(handle, "vorna_measure_result_free");
            Tag = (delegate* unmanaged[Cdecl]<ReplayGainNative*, nuint, FileOptions*, TagResult*, int>)Export(handle, "vorna_write_replaygain_tags");
            TagFree = (delegate* unmanaged[Cdecl]<TagResult*, void>)Export(handle, "vorna_tag_result_free");
            if (NativeLibrary.TryGetExport(handle, "vorna_gain_file", out IntPtr gain)
                && NativeLibrary.TryGetExport(handle, "vorna_gain_result_free", out IntPtr gainFree))
            {
                Gain = (delegate* unmanaged[Cdecl]<GainRequestNative*, FileOptions*, GainResultNative*, int>)gain;
                GainFree = (delegate* unmanaged[Cdecl]<GainResultNative*, void>)gainFree;
            }
        }

        private static IntPtr Export(IntPtr handle, string name) =>
            NativeLibrary.TryGetExport(handle, name, out IntPtr address) ? address
                : throw new EntryPointNotFoundException($"Tormel.Vorna.Core: libvornahelper_files.so exports no {name}");
    }
}
