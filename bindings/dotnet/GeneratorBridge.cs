using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;

namespace Tormel.Vorna.Core;

/// <summary>
/// The native side's view of <see cref="VornaHelper.migemo_generator"/>: a
/// C generator and its release, both static, so no delegate is marshalled
/// and no collection can take either away while SQLite may call them.
/// </summary>
internal static unsafe class GeneratorBridge
{
    /// <summary>Told each text just before it is released; the tests check
    /// that every text a generator returned is released once.</summary>
    internal static Action<IntPtr>? releasing;

    /// <summary>The C generator: asks the generator the host holds now.</summary>
    public static delegate* unmanaged[Cdecl]<IntPtr, byte*, int, byte*> Generate => &GenerateFromManaged;

    /// <summary>The release of what <see cref="Generate"/> returned: <see cref="Marshal.FreeHGlobal"/>.</summary>
    public static delegate* unmanaged[Cdecl]<IntPtr, byte*, void> Release => &ReleaseToManagedHeap;

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static byte* GenerateFromManaged(IntPtr user, byte* utf8Src, int length)
    {
        // An exception must not unwind through SQLite's frames: it becomes
        // the SQL error of the migemo call that asked.
        try
        {
            VornaHelper.MigemoGenerator? generator = VornaHelper.migemo_generator;
            return generator is null ? null : (byte*)generator((IntPtr)utf8Src, length);
        }
        catch (Exception error)
        {
            Fail($"migemo generator threw {error.GetType().FullName}: {error.Message}");
            return null;
        }
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static void ReleaseToManagedHeap(IntPtr user, byte* text)
    {
        releasing?.Invoke((IntPtr)text);
        Marshal.FreeHGlobal((IntPtr)text);
    }

    private static void Fail(string message)
    {
        try
        {
            byte[] utf8 = Encoding.UTF8.GetBytes(message + "\0");
            fixed (byte* text = utf8)
            {
                NativeModule.Instance.GeneratorFail(text);
            }
        }
        catch (Exception)
        {
            // No memory for the message: the failure is still reported.
            NativeModule.Instance.GeneratorFail(null);
        }
    }
}
