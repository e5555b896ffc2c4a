using System.Runtime.InteropServices;
using System.Text;
using Microsoft.Data.Sqlite;
using Tormel.Vorna.Core;
using Xunit;

// The helper's generator and counter are process-wide: test classes take
// turns.
[assembly: CollectionBehavior(DisableTestParallelization = true)]

namespace Tormel.Vorna.Core.Tests;

/// <summary>Real in-memory connections and the small helpers every test uses.</summary>
internal static class Connections
{
    /// <summary>An open in-memory connection with the functions registered.</summary>
    public static SqliteConnection Registered(VornaHelper.MigemoGenerator? generator = null)
    {
        SqliteConnection connection = Open();
        VornaHelper.RegisterSQLiteUserFunctions(Handle(connection), generator);
        return connection;
    }

    public static SqliteConnection Open()
    {
        var connection = new SqliteConnection("Data Source=:memory:");
        connection.Open();
        return connection;
    }

    public static IntPtr Handle(SqliteConnection connection) => connection.Handle!.DangerousGetHandle();

    public static object? Scalar(this SqliteConnection connection, string sql, params object?[] args)
    {
        using SqliteCommand command = connection.CreateCommand();
        command.CommandText = sql;
        for (int i = 0; i < args.Length; i++)
        {
            command.Parameters.AddWithValue($"${i + 1}", args[i] ?? DBNull.Value);
        }
        return command.ExecuteScalar();
    }

    public static long Long(this SqliteConnection connection, string sql, params object?[] args) =>
        (long)connection.Scalar(sql, args)!;

    public static void Execute(this SqliteConnection connection, string sql)
    {
        using SqliteCommand command = connection.CreateCommand();
        command.CommandText = sql;
        command.ExecuteNonQuery();
    }

    /// <summary>A 0-terminated UTF-8 copy of <paramref name="text"/> on the global heap, as a generator returns it.</summary>
    public static IntPtr Utf8HGlobal(string text)
    {
        byte[] bytes = Encoding.UTF8.GetBytes(text + "\0");
        IntPtr p = Marshal.AllocHGlobal(bytes.Length);
        Marshal.Copy(bytes, 0, p, bytes.Length);
        return p;
    }

    public static string Query(IntPtr utf8Src, int length) => Marshal.PtrToStringUTF8(utf8Src, length);
}
