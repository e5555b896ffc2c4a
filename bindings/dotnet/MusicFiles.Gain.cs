using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;
using System.Threading.Tasks;

namespace Tormel.Vorna.Core;

/// <summary>What <see cref="MusicFiles.GainFileAsync"/> is asked to do: a gain in dB, or a normalisation.</summary>
public sealed record GainOptions
{
    /// <summary>The gain in dB (negative is quieter); ignored with <see cref="Normalize"/>.</summary>
    public double GainDb { get; init; }
    /// <summary>Measure the input first and apply the gain that brings it to <see cref="TargetLufs"/>.</summary>
    public bool Normalize { get; init; }
    /// <summary>The loudness a normalisation aims at; -18 is ReplayGain 2.0's reference.</summary>
    public double TargetLufs { get; init; } = -18;
    /// <summary>With <see cref="Normalize"/>: lower the gain so the true peak stays at or below -1 dBTP, checked in what is written.</summary>
    public bool NoClip { get; init; }
    /// <summary>Decode and encode a lossy input (MP3, Vorbis, Opus) again. Without it MP3 and Opus into their own format are gained losslessly, and Vorbis is refused.</summary>
    public bool Reencode { get; init; }
    /// <summary>The output's container, encoding or both ("flac", "pcm24", "wav:float"); null: from the output's name.</summary>
    public string? Format { get; init; }
}

/// <summary>What <see cref="MusicFiles.GainFileAsync"/> wrote.</summary>
/// <param name="AppliedDb">The gain the audio got, dB (a lossless MP3's: its whole 1.5 dB steps).</param>
/// <param name="Lossless">MP3 or Opus gained without decoding.</param>
/// <param name="Mp3Steps">The 1.5 dB steps of every granule's global_gain, for a lossless MP3.</param>
/// <param name="Before">With normalisation: the input's loudness as measured; else null.</param>
/// <param name="WantedDb">With normalisation: the gain asked for, before NoClip lowered it; else null.</param>
/// <param name="WrittenPeak">With normalisation of decoded audio: the true peak written, linear; else null.</param>
/// <param name="OverCeiling">NoClip still found the true peak above -1 dBTP.</param>
/// <param name="Clipped">Samples clipped to full scale by integer codes.</param>
/// <param name="Warnings">What else to tell a user: tags the output cannot hold, channels kept as read, encoder settings, a lossless gain's steps.</param>
public sealed record GainResult(double AppliedDb, bool Lossless, int Mp3Steps, Loudness? Before, double? WantedDb,
    double? WrittenPeak, bool OverCeiling, long Clipped, IReadOnlyList<string> Warnings);

/// <summary>The gain's request or input could not be used (missing, not audio, a format the output cannot hold); nothing was written.</summary>
public sealed class GainRefusedException : FileSideException
{
    /// <summary>Makes one with the native library's message.</summary>
    public GainRefusedException(string message) : base(message) { }
}

public static unsafe partial class MusicFiles
{
    /// <summary>
    /// Writes the audio of <paramref name="input"/> gained into
    /// <paramref name="output"/>, in the format its name says (out.flac is
    /// FLAC) with the input's sample encoding, or replaces the input itself
    /// when <paramref name="output"/> is null. The input's tags go with it,
    /// ReplayGain values corrected by the gain. The output is written
    /// beside its target and renamed over it only when complete, so a
    /// failure or a cancel leaves what was there.
    /// </summary>
    /// <exception cref="GainRefusedException">The request or the input could not be used; nothing was written.</exception>
    /// <exception cref="FileSideException">Writing the output failed; what it names is as it was.</exception>
    /// <exception cref="OperationCanceledException">Cancelled before the output was put in place.</exception>
    public static Task<GainResult> GainFileAsync(string input, string? output, GainOptions options,
        IProgress<FileProgress>? progress = null, CancellationToken cancellationToken = default)
    {
        ArgumentNullException.ThrowIfNull(input);
        ArgumentNullException.ThrowIfNull(options);
        return Run(progress, cancellationToken, call =>
        {
            if (Native.Instance.Gain == null)
            {
                throw new EntryPointNotFoundException("Tormel.Vorna.Core: this libvornahelper_files.so has no vorna_gain_file");
            }
            var values = new List<string> { input };
            if (output != null) values.Add(output);
            if (options.Format != null) values.Add(options.Format);
            using var texts = new Utf8Texts(values);
            GainRequestNative request = new()
            {
                Size = (uint)sizeof(GainRequestNative),
                Flags = (output == null ? GainInPlace : 0) | (options.Normalize ? GainNormalize : 0)
                    | (options.NoClip ? GainNoClip : 0) | (options.Reencode ? GainReencode : 0),
                Input = texts[0],
                Output = output == null ? null : texts[1],
                Format = options.Format == null ? null : texts[values.Count - 1],
                GainDb = options.GainDb,
                TargetLufs = options.TargetLufs,
            };
            GainResultNative result = default;
            result.Size = (uint)sizeof(GainResultNative);
            FileOptions native = call.Options(0);
            try
            {
                int rc = Native.Instance.Gain(&request, &native, &result);
                if (rc < 0 && result.Refused != 0)
                {
                    throw new GainRefusedException(Text(result.Error) ?? "refused");
                }
                call.Finish(rc, result.Error);
                var warnings = new string[(int)result.WarningCount];
                for (int i = 0; i < warnings.Length; i++) warnings[i] = Text(result.Warnings[i])!;
                return new GainResult(result.AppliedDb, result.Lossless != 0, result.Mp3Steps,
                    options.Normalize ? From(result.Before) : null,
                    options.Normalize ? result.WantedDb : null,
                    options.Normalize && result.Lossless == 0 ? result.WrittenPeak : null,
                    result.OverCeiling != 0, (long)result.Clipped, warnings);
            }
            finally
            {
                Native.Instance.GainFree(&result);
            }
        });
    }

    private const uint GainInPlace = 1;
    private const uint GainNormalize = 2;
    private const uint GainNoClip = 4;
    private const uint GainReencode = 8;

    [StructLayout(LayoutKind.Sequential)]
    private struct GainRequestNative
    {
        public uint Size;
        public uint Flags;
        public byte* Input;
        public byte* Output;
        public byte* Format;
        public double GainDb;
        public double TargetLufs;
    }

    [StructLayout(LayoutKind.Sequential)]
    private struct GainResultNative
    {
        public uint Size;
        public int Refused;
        public double AppliedDb;
        public int Lossless;
        public int Mp3Steps;
        public LoudnessNative Before;
        public double WantedDb;
        public double WrittenPeak;
        public int OverCeiling;
        public ulong Clipped;
        public nuint WarningCount;
        public byte** Warnings;
        public byte* Error;
    }
}
