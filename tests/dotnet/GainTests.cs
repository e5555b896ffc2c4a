using System.Runtime.InteropServices;
using Xunit;

namespace Tormel.Vorna.Core.Tests;

/// <summary>ApplyGain on pinned and native buffers, spans and arrays.</summary>
public sealed class GainTests
{
    private static float Expected(float sample, double gaindB, double volume)
    {
        float factor = (float)(Math.Pow(10.0, gaindB / 20.0) * volume);
        return (float)((double)sample * (double)factor);
    }

    private static void AssertSameBits(float[] expected, float[] actual)
    {
        Assert.Equal(expected.Length, actual.Length);
        for (int i = 0; i < expected.Length; i++)
        {
            Assert.True(BitConverter.SingleToInt32Bits(expected[i]) == BitConverter.SingleToInt32Bits(actual[i]),
                        $"sample {i}: expected {expected[i]:R}, got {actual[i]:R}");
        }
    }

    /// <summary>Samples of every kind: random, tiny, huge, signed zeros, infinities, NaN.</summary>
    private static float[] Samples(int count, int seed)
    {
        var random = new Random(seed);
        var samples = new float[count];
        for (int i = 0; i < count; i++)
        {
            samples[i] = (i % 16) switch
            {
                0 => BitConverter.Int32BitsToSingle(random.Next()),   // any bit pattern, NaN and subnormal included
                1 => float.PositiveInfinity,
                2 => -0.0f,
                3 => float.MaxValue,
                4 => float.Epsilon,
                _ => (float)(random.NextDouble() * 2 - 1),
            };
        }
        return samples;
    }

    public static TheoryData<double, double> Gains => new()
    {
        { 0, 1 }, { 20, 0.5 }, { -6.0206, 1 }, { 0, 1.00000005 }, { 0, 0 }, { 3.7, -1.25 }, { 400, 1 }, { -400, 1 },
    };

    [Theory]
    [MemberData(nameof(Gains))]
    public void PinnedBufferIsScaledBitForBitAsTheFormulaSays(double gaindB, double volume)
    {
        float[] samples = Samples(4099, seed: 11);
        float[] expected = samples.Select(s => Expected(s, gaindB, volume)).ToArray();

        GCHandle pin = GCHandle.Alloc(samples, GCHandleType.Pinned);
        try
        {
            VornaHelper.ApplyGain(pin.AddrOfPinnedObject(), (uint)(samples.Length * sizeof(float)), gaindB, volume);
        }
        finally
        {
            pin.Free();
        }
        AssertSameBits(expected, samples);
    }

    [Fact]
    public void TheSpecifiedExamplesHold()
    {
        float[] samples = { 1.5f, -0.25f, 3.0f, float.PositiveInfinity, -0.0f };
        float[] copy = (float[])samples.Clone();
        VornaHelper.ApplyGain(copy, 0, 1.00000005);            // factor rounds to exactly 1
        AssertSameBits(samples, copy);

        copy = (float[])samples.Clone();
        VornaHelper.ApplyGain(copy, 20, 0.5);
        Assert.Equal(new[] { 7.5f, -1.25f, 15.0f, float.PositiveInfinity, -0.0f }, copy);

        copy = (float[])samples.Clone();
        VornaHelper.ApplyGain(copy, -6.0206, 1);
        Assert.Equal(new[] { 0.75f, -0.125f, 1.5f, float.PositiveInfinity, -0.0f }, copy);

        copy = (float[])samples.Clone();
        VornaHelper.ApplyGain(copy, 0, 0);
        Assert.Equal(BitConverter.SingleToInt32Bits(-0.0f), BitConverter.SingleToInt32Bits(copy[1]));
        Assert.True(float.IsNaN(copy[3]));
    }

    [Theory]
    [InlineData(0u, 0)]
    [InlineData(3u, 0)]
    [InlineData(7u, 1)]    // one sample; bytes 4 to 6 untouched
    [InlineData(16u, 4)]
    public void OnlyWholeSamplesWithinTheLengthAreTouched(uint length, int scaled)
    {
        IntPtr buffer = Marshal.AllocHGlobal(20);
        try
        {
            var before = new byte[20];
            Random.Shared.NextBytes(before);
            for (int i = 0; i < 5; i++)
            {
                BitConverter.TryWriteBytes(before.AsSpan(i * 4), 1.0f + i);
            }
            Marshal.Copy(before, 0, buffer, 20);

            VornaHelper.ApplyGain(buffer, length, 20, 0.5);

            var after = new byte[20];
            Marshal.Copy(buffer, after, 0, 20);
            for (int i = 0; i < 5; i++)
            {
                float expected = i < scaled ? 5 * (1.0f + i) : 1.0f + i;
                Assert.Equal(expected, BitConverter.ToSingle(after, i * 4));
            }
        }
        finally
        {
            Marshal.FreeHGlobal(buffer);
        }
    }

    [Fact]
    public void NullBuffersThrowNullReferenceAndTouchNothing()
    {
        Assert.Throws<NullReferenceException>(() => VornaHelper.ApplyGain(null!, 4, 0, 1));
        Assert.Throws<NullReferenceException>(() => VornaHelper.ApplyGain(IntPtr.Zero, 4, 0, 1));
        VornaHelper.ApplyGain(IntPtr.Zero, 0, 0, 1);   // nothing to touch
        Assert.Throws<ArgumentNullException>(() => VornaHelper.ApplyGain((float[])null!, 0, 1));
    }

    [Fact]
    public void SpanOverloadScalesJustTheSlice()
    {
        float[] samples = Samples(1024, seed: 5);
        float[] expected = (float[])samples.Clone();
        for (int i = 100; i < 900; i++)
        {
            expected[i] = Expected(samples[i], -3, 0.8);
        }
        VornaHelper.ApplyGain(samples.AsSpan(100, 800), -3, 0.8);
        AssertSameBits(expected, samples);
    }
}
