using Microsoft.Data.Sqlite;
using Xunit;

namespace Tormel.Vorna.Core.Tests;

/// <summary>regexp, LCMapUpper and current_timestamp64 as a .NET host sees them.</summary>
public sealed class SqlFunctionTests : IDisposable
{
    private readonly SqliteConnection db = Connections.Registered();

    public void Dispose() => db.Dispose();

    // pattern, text (null for SQL NULL), expected.
    public static TheoryData<string?, object?, long> RegexpCases => new()
    {
        { "b", "abc", 0 },                  // no slashes: never a pattern
        { "/abc/i", "xABCx", 1 },
        { "/abc/", "xABCx", 0 },
        { "/^b$/", "a\nb", 1 },             // anchors at every line
        { "/^a$/", "a\r\nb", 0 },           // CR is an ordinary character
        { "/^12/", 123L, 1 },               // a number is matched as its text
        { "/abc/I", "abc", 0 },
        { "/abc/m", "abc", 0 },
        { "/abc/gi", "abc", 0 },
        { "", "abc", 0 },
        { "/ä/i", "xÄx", 1 },               // case folding beyond ASCII
        { "//", "", 1 },
        { "//", null, 1 },                  // a NULL text is the empty text
        { "//i", "anything", 1 },
        { "/", "/", 0 },
        { "/i", "/i", 0 },
        { "/a/i/", "a/i", 1 },              // the trailing slash wins: body 'a/i'
        { "/a/i/", "A/I", 0 },
        { "/(/", "(", 0 },                  // does not compile: never matches
        { null, "abc", 0 },                 // a NULL pattern
    };

    [Theory]
    [MemberData(nameof(RegexpCases))]
    public void RegexpAnswersAsSpecified(string? pattern, object? text, long expected) =>
        Assert.Equal(expected, db.Long("SELECT regexp($1, $2)", pattern, text));

    [Fact]
    public void RegexpOperatorPutsThePatternSecond() =>
        Assert.Equal(1L, db.Long("SELECT 'Love Me Tender' REGEXP '/^love/i'"));

    [Theory]
    [InlineData("SELECT regexp('/a/')")]
    [InlineData("SELECT regexp('/a/', 'a', 'b')")]
    [InlineData("SELECT current_timestamp64(1)")]
    [InlineData("SELECT LCMapUpper('a', 'b')")]
    public void WrongArgumentCountsAreRejectedBySqlite(string sql)
    {
        var error = Assert.Throws<SqliteException>(() => db.Scalar(sql));
        Assert.Contains("wrong number of arguments", error.Message);
    }

    public static TheoryData<object?, string> FoldCases => new()
    {
        { "abc", "ABC" },
        { "ＡＢＣ１２３", "ABC123" },        // full width to half width
        { "カタカナ", "かたかな" },          // katakana to hiragana
        { "ガール", "がｰる" },
        { "ｶﾞｰﾙ", "ｶﾞｰﾙ" },              // half-width kana stay as they are
        { "がｰる", "がｰる" },              // folded text folds to itself
        { 123L, "123" },
        { "", "" },
        { null, "" },                       // NULL: the empty text, not NULL
    };

    [Theory]
    [MemberData(nameof(FoldCases))]
    public void LCMapUpperFoldsCaseWidthAndKana(object? text, string expected) =>
        Assert.Equal(expected, db.Scalar("SELECT LCMapUpper($1)", text));

    [Fact]
    public void CurrentTimestamp64IsLocalStandardTimeInWholeSeconds()
    {
        long before = DateTimeOffset.UtcNow.ToUnixTimeSeconds();
        object? value = db.Scalar("SELECT current_timestamp64()");
        long after = DateTimeOffset.UtcNow.ToUnixTimeSeconds();

        long offset = (long)TimeZoneInfo.Local.BaseUtcOffset.TotalSeconds;
        long seconds = Assert.IsType<long>(value);
        Assert.InRange(seconds - offset, before, after);
        Assert.Equal("integer", db.Scalar("SELECT typeof(current_timestamp64())"));
    }
}
