using System;
using Microsoft.Data.Sqlite;

namespace Tormel.Vorna.Core;

/// <summary>
/// <see cref="VornaHelper.RegisterSQLiteUserFunctions"/> for a
/// Microsoft.Data.Sqlite connection.
/// </summary>
public static class SqliteConnectionExtensions
{
    /// <summary>
    /// Installs the helper's SQL functions on this open connection and makes
    /// <paramref name="migemoGenerator"/> the generator <c>migemo</c> asks,
    /// as <see cref="VornaHelper.RegisterSQLiteUserFunctions"/> does with the
    /// connection's native handle.
    /// </summary>
    /// <param name="connection">An open connection.</param>
    /// <param name="migemoGenerator">The generator for <c>migemo</c>, or <c>null</c>.</param>
    /// <exception cref="ArgumentNullException"><paramref name="connection"/> is <c>null</c>.</exception>
    /// <exception cref="InvalidOperationException">The connection is not open.</exception>
    public static void RegisterVornaHelper(this SqliteConnection connection,
                                           VornaHelper.MigemoGenerator? migemoGenerator)
    {
        ArgumentNullException.ThrowIfNull(connection);
        SQLitePCL.sqlite3 handle = connection.Handle
            ?? throw new InvalidOperationException("RegisterVornaHelper: the connection is not open");
        // Keeps the native connection from being closed under the call.
        bool added = false;
        handle.DangerousAddRef(ref added);
        try
        {
            VornaHelper.RegisterSQLiteUserFunctions(handle.DangerousGetHandle(), migemoGenerator);
        }
        finally
        {
            if (added)
            {
                handle.DangerousRelease();
            }
        }
    }
}
