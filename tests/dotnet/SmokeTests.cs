using Xunit;
namespace Tormel.Vorna.Core.Tests;
public class SmokeTests
{
    [Fact]
    public void Regexp()
    {
        using var c = Connections.Registered();
        Assert.Equal(1L, c.Long("SELECT 'Love Me Tender' REGEXP '/^love/i'"));
    }
}
