// The loadable extension's own C ABI, reached the way its host would: a
// symbol of the module that LoadExtension loaded, while a connection still
// holds it.
#ifndef VORNA_TESTS_EXTENSION_SYMBOL_H_
#define VORNA_TESTS_EXTENSION_SYMBOL_H_

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vorna_test {

// The address of `name`, or null when the extension is not loaded or lacks
// it. Takes no reference of its own on the module.
template <typename Fn>
Fn *ExtensionSymbol(const char *name) {
#ifdef _WIN32
  HMODULE module = GetModuleHandleA("vornahelper.dll");
  return module ? reinterpret_cast<Fn *>(reinterpret_cast<void *>(GetProcAddress(module, name)))
                : nullptr;
#else
  void *module = dlopen(VORNA_EXTENSION_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return nullptr;
  void *symbol = dlsym(module, name);
  dlclose(module);
  return reinterpret_cast<Fn *>(symbol);
#endif
}

}  // namespace vorna_test

#endif  // VORNA_TESTS_EXTENSION_SYMBOL_H_
