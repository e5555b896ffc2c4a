// Which generator a load of the extension puts in place.
//
// Every connection that loads the extension installs the functions, and
// the generator is one per process. Until the host sets a generator of its
// own through vorna_register, a load installs the dictionary generator; once
// it has, later loads leave the host's in place, so loading the extension
// into one more connection never swaps the generator under statements that
// other connections are running. A host that registers no generator (NULL)
// hands the choice back: the next load installs the dictionary again.
#ifndef VORNA_EXT_GENERATOR_CHOICE_H_
#define VORNA_EXT_GENERATOR_CHOICE_H_

namespace Tormel::Vorna::Core {

// True while the generator in place is one the host set through
// vorna_register. Read and written only under GeneratorMutex().
bool &HostGeneratorInPlace();

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_EXT_GENERATOR_CHOICE_H_
