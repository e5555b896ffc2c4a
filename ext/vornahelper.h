/*
** vornahelper.h: the C ABI of the VornaHelper library.
**
** Plain C for any language with a foreign-function interface. No C++ type
** and no exception crosses it. Link with -lvornahelper; the `sqlite3 *`
** passed in must come from the same libsqlite3 the library is linked to.
**
**   sqlite3 *db;
**   sqlite3_open(":memory:", &db);
**   vorna_register(db, NULL, NULL);
**   -- SELECT title FROM tracks WHERE title REGEXP '/^love/i';
**
** The loadable extension (vornahelper.so) exports these same functions,
** acting on its own state: load it on a connection, then dlopen the same
** file (the loader hands back the module already loaded) and call them;
** there `db` must be a connection of the SQLite that loaded it, or NULL.
** Each load installs the functions with the extension's dictionary
** generator, until the host sets a generator of its own through
** vorna_register; from then on a load keeps the host's in place (so a
** pool adding a connection never swaps it under running statements),
** until the host registers NULL.
**
** Threads: any number of connections on any number of threads may use
** the functions at once. The pattern caches are shared by all of them
** (a pattern compiled on one connection serves the others); a statement
** keeps the patterns it uses, so its rows take no lock. Generator calls
** never overlap: the library calls one generator at a time in the whole
** process, on the thread of the statement that asked, so a generator need
** not be thread-safe, though it may run on any thread. There is one
** repeat counter per process: two statements counting at once get
** meaningless counts, but nothing is ever written outside the array, and
** a reset racing a statement is safe.
*/
#ifndef VORNAHELPER_H
#define VORNAHELPER_H

#include <stdint.h>

#include "ext/vornahelper_version.h" /* VORNA_VERSION, VORNA_VERSION_MAJOR, ... */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sqlite3 sqlite3;

/*
** A pattern generator for migemo(query, text). It receives `user` as given
** to vorna_register, and the query's UTF-8 bytes (0-terminated; valid only
** during the call) with their length in bytes. It returns NULL ("no
** pattern") or a 0-terminated UTF-8 RE2 expression allocated with malloc;
** the library releases it with free, exactly once.
*/
typedef char *(*vorna_generator_fn)(void *user, const char *utf8_src, int length);

/*
** Stores the generator (NULL means none) for migemo on every connection,
** then installs the six SQL functions on `db`. A NULL `db` installs
** nothing but still replaces the generator.
*/
void vorna_register(sqlite3 *db, vorna_generator_fn generator, void *user);

/*
** Releases a text the generator returned; `user` as given to
** vorna_register_with_release.
*/
typedef void (*vorna_release_fn)(void *user, char *text);

/*
** vorna_register, with the generator's texts released by `release`
** (NULL means free) instead of free: for a host whose allocator is not the
** library's C heap, such as a managed runtime's global heap. Each text is
** released exactly once, right after the generator returns it (the library
** keeps its own copy).
*/
void vorna_register_with_release(sqlite3 *db, vorna_generator_fn generator,
                                 vorna_release_fn release, void *user);

/*
** Called from inside a generator, makes the migemo call that asked fail
** with an SQL error carrying `message` (copied; NULL or "" gives a generic
** one), so that a generator's own failure stops the statement instead of
** reading as "no match". The generator still returns normally; what it
** returns is then released, not used, and nothing is cached for the query.
** A call outside a generator has no effect on later calls. The failure
** belongs to the calling thread.
*/
void vorna_generator_fail(const char *message);

/*
** Resets the repeat counter for a statement of at most `n` rows. Returns 0,
** or -1 for a negative `n` or exhausted memory (the counter is then absent).
*/
int vorna_clear_repeat_count(int32_t n);

/*
** vorna_clear_repeat_count, with the counts written into `storage`: n
** elements the caller owns (zero-filled here), which must stay valid and
** unmoved until the next reset returns. NULL storage means an array of the
** library's own. Returns 0, or -1 for a negative n (the counter is then
** absent and nothing is written anywhere). Once it returns, no call
** writes into storage handed over by an earlier reset.
*/
int vorna_clear_repeat_count_into(int32_t *storage, int32_t n);

/*
** The repeat counts recorded since the last reset, one per call of
** __x_vorna_count_continuous, and their number in *length (if length is not
** NULL). NULL while there is no counter. Valid until the next reset.
*/
const int32_t *vorna_counter(int32_t *length);

/*
** Scales the float samples in `destBuffer` (length / 4 of them) in place by
** 10^(gaindB/20) * volume, rounded once to float. Returns 0, or -1 for a
** NULL buffer with a non-zero length (nothing is touched then).
*/
int vorna_apply_gain(void *destBuffer, uint32_t length, double gaindB, double volume);

/*
** The expression the dictionary generator derives from a query: the one
** the loadable extension hands migemo when no host generator is in place,
** and the one libvornahelper's hosts register through a generator that
** returns it (VornaHelper::DictionaryGenerator in C++):
**
**   static char *romaji(void *user, const char *q, int n) {
**     (void)user; return vorna_dictionary_expression(q, n);
**   }
**   vorna_register(db, romaji, NULL);   -- migemo('kaze', '風の歌') is 1
**
** For a host that registers a generator of its own and wants the
** dictionary's answer too, or passes it on (the .NET class does). The
** dictionary is the file named by vorna_set_dictionary, else the one found
** as the extension finds it (VORNA_MIGEMO_DICT, the dictionary package
** beside the module, Debian's), opened on the first call that needs it
** (its compiled form, migemo-dict.compiled beside it, is mapped in well
** under a millisecond; the text takes a tenth of a second). Returns a
** 0-terminated UTF-8 expression on the platform's global heap (malloc on
** Linux, LocalAlloc on Windows: release it with free or LocalFree, or hand
** it back from a generator registered with such a release), or NULL when
** there is no dictionary, no expression or no memory. Each module has its
** own dictionary: the extension's answers come from the extension's.
** Thread-safe: calls are made one at a time.
*/
char *vorna_dictionary_expression(const char *utf8_src, int length);

/*
** Names the dictionary file (UTF-8) the dictionary generator opens, in
** place of the one it would find; NULL or "" goes back to finding it. The
** tables are read from the file's folder. A dictionary already open is
** closed, and the named one opened on the next call that needs it.
** Returns 0, or -1 when there is no memory (nothing changes then).
*/
int vorna_set_dictionary(const char *utf8_path);

#ifdef __cplusplus
}
#endif

#endif /* VORNAHELPER_H */
