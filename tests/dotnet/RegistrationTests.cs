using Microsoft.Data.Sqlite;
using Xunit;

namespace Tormel.Vorna.Core.Tests;

/// <summary>RegisterSQLiteUserFunctions: what it installs, stores and refuses.</summary>
public sealed class RegistrationTests
{
    private static IntPtr Nothing(IntPtr utf8Src, int length) => IntPtr.Zero;

    [Fact]
    public void NullDbStoresTheGeneratorThenThrowsNullReference()
    {
        VornaHelper.MigemoGenerator generator = Nothing;
        Assert.Throws<NullReferenceException>(() => VornaHelper.RegisterSQLiteUserFunctions(null!, generator));
        Assert.Same(generator, VornaHelper.migemo_generator);
    }

    [Fact]
    public void ZeroPointerOnlyStoresTheGenerator()
    {
        using SqliteConnection bare = Connections.Open();
        VornaHelper.MigemoGenerator generator = Nothing;

        VornaHelper.RegisterSQLiteUserFunctions(IntPtr.Zero, generator);

        Assert.Same(generator, VornaHelper.migemo_generator);
        var error = Assert.Throws<SqliteException>(() => bare.Scalar("SELECT regexp('//', 'a')"));
        Assert.Contains("no such function", error.Message);
    }

    [Fact]
    public void AnythingButABoxedPointerIsRefused() =>
        Assert.Throws<InvalidCastException>(() => VornaHelper.RegisterSQLiteUserFunctions(42, null));

    [Fact]
    public void RegisteringTwiceKeepsOneWorkingDefinition()
    {
        using SqliteConnection db = Connections.Registered();
        VornaHelper.RegisterSQLiteUserFunctions(Connections.Handle(db), null);

        Assert.Equal(1L, db.Long("SELECT 'xABCx' REGEXP '/abc/i'"));
        Assert.Equal("ABC", db.Scalar("SELECT LCMapUpper('abc')"));
    }

    [Fact]
    public void LoadingTheExtensionLeavesSqlLoadExtensionOff()
    {
        using SqliteConnection db = Connections.Registered();
        var error = Assert.Throws<SqliteException>(() => db.Scalar("SELECT load_extension('nothing')"));
        Assert.Contains("not authorized", error.Message);
    }

    [Fact]
    public void ConnectionExtensionMethodRegistersToo()
    {
        using SqliteConnection db = Connections.Open();
        db.RegisterVornaHelper(null);
        Assert.Equal(1L, db.Long("SELECT 'Love' REGEXP '/^love/i'"));

        using var closed = new SqliteConnection("Data Source=:memory:");
        Assert.Throws<InvalidOperationException>(() => closed.RegisterVornaHelper(null));
    }

    [Fact]
    public void OnlyVornaHelperItsGeneratorTheConnectionHelperAndTheFileSideArePublic()
    {
        string[] exported = typeof(VornaHelper).Assembly.GetExportedTypes().Select(t => t.FullName!).Order().ToArray();
        Assert.Equal(new[]
        {
            "Tormel.Vorna.Core.FileProgress",
            "Tormel.Vorna.Core.FileSideException",
            "Tormel.Vorna.Core.FileStage",
            "Tormel.Vorna.Core.GainOptions",
            "Tormel.Vorna.Core.GainRefusedException",
            "Tormel.Vorna.Core.GainResult",
            "Tormel.Vorna.Core.Loudness",
            "Tormel.Vorna.Core.LoudnessReport",
            "Tormel.Vorna.Core.MusicFiles",
            "Tormel.Vorna.Core.ReplayGainTags",
            "Tormel.Vorna.Core.ScanCounts",
            "Tormel.Vorna.Core.SqliteConnectionExtensions",
            "Tormel.Vorna.Core.TrackLoudness",
            "Tormel.Vorna.Core.VornaHelper",
            "Tormel.Vorna.Core.VornaHelper+MigemoGenerator",
        }, exported);
        Assert.NotNull(new VornaHelper());
    }
}
