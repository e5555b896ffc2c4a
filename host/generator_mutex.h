// The one lock around the host's generator.
//
// Held while VornaHelper::migemo_generator is replaced and while it is
// called, so that generator calls never overlap, in the whole process,
// whichever connections and threads ask. Recursive: a generator that
// itself registers, or runs a statement using migemo, on its own thread
// does not deadlock.
#ifndef VORNA_HOST_GENERATOR_MUTEX_H_
#define VORNA_HOST_GENERATOR_MUTEX_H_

#include <mutex>

namespace Tormel::Vorna::Core {

std::recursive_mutex &GeneratorMutex();

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_HOST_GENERATOR_MUTEX_H_
