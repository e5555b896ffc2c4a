/*
** The C ABI parts that SQL cannot reach (the repeat counter and the gain),
** for Node, as a Node-API addon: built once when the package is made, it
** loads into any Node with Node-API 8 without a compiler on the user's
** machine.
**
** It calls into the very extension module the SQLite of better-sqlite3
** loaded: bind(path) opens the same file, and the dynamic loader hands
** back the module already in the process (or loads it, when no database
** has yet).
*/
#define NAPI_VERSION 8
#include <dlfcn.h>
#include <node_api.h>
#include <stdint.h>
#include <string.h>

/* The extension's functions, as ext/vornahelper.h declares them. */
static int (*clear_repeat_count)(int32_t n);
static const int32_t *(*counter)(int32_t *length);
static int (*apply_gain)(void *buffer, uint32_t length, double gain_db, double volume);

/* ApplyGain takes a 32-bit byte count; larger buffers go in slices of
** whole samples, each scaled by the same factor. */
#define GAIN_SLICE ((size_t)1 << 30)

enum Kind { kError, kRangeError, kTypeError };

static napi_value Fail(napi_env env, const char *code, const char *message, enum Kind kind) {
  if (kind == kRangeError)
    napi_throw_range_error(env, code, message);
  else if (kind == kTypeError)
    napi_throw_type_error(env, code, message);
  else
    napi_throw_error(env, code, message);
  return NULL;
}

static int Bound(napi_env env) {
  if (clear_repeat_count && counter && apply_gain) return 1;
  Fail(env, "ERR_VORNA_UNBOUND", "vornahelper: bind(path) has not found the extension", kError);
  return 0;
}

/* bind(path): opens the extension and finds its functions. */
static napi_value Bind(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  char path[4096];
  size_t length = 0;
  if (napi_get_cb_info(env, info, &argc, argv, NULL, NULL) != napi_ok || argc < 1 ||
      napi_get_value_string_utf8(env, argv[0], path, sizeof path, &length) != napi_ok ||
      length + 1 >= sizeof path)
    return Fail(env, "ERR_INVALID_ARG_TYPE", "bind(path) needs the extension's path", kTypeError);
  /* Never closed: SQLite keeps its own reference for as long as it uses it. */
  void *module = dlopen(path, RTLD_NOW);
  if (module == NULL) return Fail(env, "ERR_VORNA_DLOPEN", dlerror(), kError);
  *(void **)&clear_repeat_count = dlsym(module, "vorna_clear_repeat_count");
  *(void **)&counter = dlsym(module, "vorna_counter");
  *(void **)&apply_gain = dlsym(module, "vorna_apply_gain");
  if (!clear_repeat_count || !counter || !apply_gain)
    return Fail(env, "ERR_VORNA_DLSYM", "the extension lacks the vorna_* C functions", kError);
  return NULL;
}

/* clearRepeatCount(n): resets the counter for a statement of at most n rows. */
static napi_value ClearRepeatCount(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  double n = 0;
  if (!Bound(env)) return NULL;
  if (napi_get_cb_info(env, info, &argc, argv, NULL, NULL) != napi_ok || argc < 1 ||
      napi_get_value_double(env, argv[0], &n) != napi_ok)
    return Fail(env, "ERR_INVALID_ARG_TYPE", "clearRepeatCount(n) needs a number", kTypeError);
  if (!(n >= 0 && n <= INT32_MAX) || n != (double)(int32_t)n) {
    clear_repeat_count(-1); /* the counter is dropped, as for any reset */
    return Fail(env, "ERR_OUT_OF_RANGE", "repeat count size must be an integer 0 to 2147483647", kRangeError);
  }
  if (clear_repeat_count((int32_t)n) != 0)
    return Fail(env, "ERR_VORNA_NO_MEMORY", "no memory for the repeat counter", kError);
  return NULL;
}

/* counter(): a copy of the counts since the last reset, or null before any. */
static napi_value Counter(napi_env env, napi_callback_info info) {
  int32_t length = 0;
  const int32_t *counts;
  void *data = NULL;
  napi_value buffer, array, null;
  (void)info;
  if (!Bound(env)) return NULL;
  counts = counter(&length);
  if (counts == NULL) {
    napi_get_null(env, &null);
    return null;
  }
  if (napi_create_arraybuffer(env, (size_t)length * sizeof *counts, &data, &buffer) != napi_ok ||
      napi_create_typedarray(env, napi_int32_array, (size_t)length, buffer, 0, &array) != napi_ok)
    return NULL;
  if (length > 0) memcpy(data, counts, (size_t)length * sizeof *counts);
  return array;
}

/* applyGain(samples, gainDb, volume = 1): scales a Float32Array in place,
** or the length / 4 floats of a Buffer or Uint8Array. */
static napi_value ApplyGain(napi_env env, napi_callback_info info) {
  size_t argc = 3;
  napi_value argv[3];
  bool typed = false;
  napi_typedarray_type type;
  size_t count = 0, bytes;
  void *data = NULL;
  double gain_db = 0, volume = 1;
  if (!Bound(env)) return NULL;
  if (napi_get_cb_info(env, info, &argc, argv, NULL, NULL) != napi_ok || argc < 2 ||
      napi_is_typedarray(env, argv[0], &typed) != napi_ok || !typed ||
      napi_get_typedarray_info(env, argv[0], &type, &count, &data, NULL, NULL) != napi_ok ||
      (type != napi_float32_array && type != napi_uint8_array))
    return Fail(env, "ERR_INVALID_ARG_TYPE",
                "applyGain(samples, gainDb[, volume]) needs a Float32Array, Buffer or Uint8Array",
                kTypeError);
  if (napi_get_value_double(env, argv[1], &gain_db) != napi_ok ||
      (argc > 2 && napi_get_value_double(env, argv[2], &volume) != napi_ok))
    return Fail(env, "ERR_INVALID_ARG_TYPE", "applyGain: gainDb and volume are numbers", kTypeError);
  bytes = type == napi_float32_array ? count * sizeof(float) : count;
  for (size_t offset = 0; offset < bytes; offset += GAIN_SLICE) {
    const size_t part = bytes - offset < GAIN_SLICE ? bytes - offset : GAIN_SLICE;
    apply_gain((char *)data + offset, (uint32_t)part, gain_db, volume);
  }
  return NULL;
}

static napi_value Init(napi_env env, napi_value exports) {
  const napi_property_descriptor functions[] = {
      {"bind", NULL, Bind, NULL, NULL, NULL, napi_default, NULL},
      {"clearRepeatCount", NULL, ClearRepeatCount, NULL, NULL, NULL, napi_default, NULL},
      {"counter", NULL, Counter, NULL, NULL, NULL, napi_default, NULL},
      {"applyGain", NULL, ApplyGain, NULL, NULL, NULL, napi_default, NULL},
  };
  napi_define_properties(env, exports, sizeof functions / sizeof functions[0], functions);
  return exports;
}

NAPI_MODULE(vornahelper_abi, Init)
