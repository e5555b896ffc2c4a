// VornaHelper: SQL functions, a repeat counter and an audio gain for a host
// that keeps its music library in SQLite and plays 32-bit float samples.
//
// Everything the host reaches goes through this one class; all of it is
// static. The host opens a SQLite connection and installs the functions on
// it:
//
//   using Tormel::Vorna::Core::VornaHelper;
//   namespace Runtime = Tormel::Vorna::Core::Runtime;
//   VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), generator);
//   // SELECT title FROM tracks WHERE title REGEXP '/^love/i';
//
// SQL functions installed (name, argument count, text encoding):
//
//   current_timestamp64         0  any    local standard time, whole seconds
//   regexp                      2  UTF-8  regexp(pattern, text): 1 or 0; the
//                                         REGEXP operator; patterns are
//                                         '/body/' or '/body/i'
//   migemo                      2  UTF-8  migemo(query, text): 1 or 0; the
//                                         query literally, else the expression
//                                         the generator derives from it
//   LCMapUpper                  1  UTF-16 case, width and kana folding
//                                  UTF-8  (the same, for UTF-8 databases)
//   __x_vorna_count_continuous  1  UTF-8  records a repeat count in `counter`
//
// Threads: any number of connections on any number of threads may
// register and run statements using these functions at once. State (the
// pattern caches, the counter, the generator) is shared by every
// connection in the process, so a pattern compiled on one connection
// serves the others. A statement holds the patterns it uses, so its rows
// take no lock; only its first row reaches a cache, behind that cache's
// mutex. Generator calls never overlap anywhere in the process (they run
// on the asking statement's thread, one at a time), so a generator need
// not be thread-safe. The counter is one per process: two statements
// counting at once get meaningless counts, but nothing is written outside
// the array, and ClearRepeatCount racing a statement is safe.
#ifndef VORNA_HOST_VORNA_HELPER_H_
#define VORNA_HOST_VORNA_HELPER_H_

#include <cstdint>

#include "ext/vornahelper_version.h"  // VORNA_VERSION, VORNA_VERSION_MAJOR, ...
#include "host/delegate.h"
#include "host/exceptions.h"
#include "host/int32_array.h"
#include "host/int_ptr.h"

namespace Tormel::Vorna::Core {

class VornaHelper {
 public:
  VornaHelper() = default;

  // The host's pattern generator. Invoke(utf8_src, length) receives a
  // pointer to the query's UTF-8 bytes (0-terminated, valid only during the
  // call) and their count without the 0 byte. It returns zero ("no
  // pattern") or a 0-terminated UTF-8 RE2 expression allocated on the
  // global heap (Runtime::Marshal::AllocHGlobal, or malloc); the helper owns
  // that text from the return on and releases it exactly once.
  class MigemoGenerator
      : public Runtime::Delegate<Runtime::IntPtr(Runtime::IntPtr utf8_src, int32_t length)> {
   public:
    using Delegate::Delegate;
  };

  // The generator `migemo` asks, on every connection. Set by
  // RegisterSQLiteUserFunctions; the host may assign it. Starts absent.
  static MigemoGenerator migemo_generator;

  // One repeat count per call of __x_vorna_count_continuous since the last
  // ClearRepeatCount. Starts absent; replaced by each reset.
  static Runtime::Int32Array counter;

  // Stores `migemoGenerator` in migemo_generator (always, first), then
  // installs the six SQL functions on the connection `_db` points to. A
  // boxed zero pointer installs nothing. A missing box raises
  // Runtime::NullReferenceException after the generator is stored. SQLite's
  // result codes are not looked at, and nothing tells the caller of a
  // refusal: a registration SQLite refuses (it fails only when its memory
  // is exhausted) leaves that one function missing on the connection and
  // the others in place. A caller that must know uses the loadable
  // extension's entry, which is all or nothing. Registering again replaces
  // the functions on that connection.
  static void RegisterSQLiteUserFunctions(const Runtime::BoxedIntPtr &_db,
                                          MigemoGenerator migemoGenerator);

  // The ready romaji generator: the migemo dictionary's expressions, as the
  // loadable extension gives them (vorna_dictionary_expression, and
  // vorna_set_dictionary to name the file; found as the extension finds it
  // otherwise). Without a dictionary it gives no pattern, and migemo
  // matches literally.
  //
  //   VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db),
  //                                            VornaHelper::DictionaryGenerator());
  //   // SELECT migemo('kaze', '風の歌')  -> 1
  //
  // In libvornahelper (not in the core's static pieces alone).
  static MigemoGenerator DictionaryGenerator();

  // Resets the repeat counter for a statement of at most `n` rows: the next
  // value starts a new run, and `counter` becomes a new array of n zeros. A
  // negative `n` raises Runtime::OverflowException and leaves `counter`
  // absent; so does an array the memory cannot hold, with std::bad_alloc
  // (the reset itself has happened: nothing counts on into the old array).
  static void ClearRepeatCount(int32_t n);

  // Scales the float samples in `destBuffer` (length / 4 of them; 1 to 3
  // trailing bytes untouched) in place by 10^(gaindB/20) * volume, rounded
  // once to float. Results equal the sample widened to double, times the
  // float factor, rounded back to float. A null buffer with a non-zero
  // length raises Runtime::NullReferenceException and touches nothing.
  static void ApplyGain(const Runtime::BoxedIntPtr &destBuffer, uint32_t length,
                        double gaindB, double volume);
};

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_HOST_VORNA_HELPER_H_
