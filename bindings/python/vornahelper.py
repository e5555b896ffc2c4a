"""VornaHelper's SQL functions, repeat counter and gain for Python's sqlite3.

The loadable extension (vornahelper.so) installs regexp / REGEXP, migemo,
LCMapUpper, current_timestamp64 and __x_vorna_count_continuous on a
connection. This module loads it, then reaches the same loaded module
through ctypes for what SQL cannot do: a migemo generator written in
Python, the repeat counter, and the gain on sample buffers.

    import sqlite3, vornahelper

    conn = sqlite3.connect(":memory:")
    vh = vornahelper.load(conn)
    conn.execute("SELECT 'Love Me Tender' REGEXP '/^love/i'").fetchone()  # (1,)

    vh.set_generator(lambda query: query.replace("-", "[- ]?"))
    conn.execute("SELECT migemo('hip-hop', 'HIP HOP')").fetchone()      # (1,)

    vh.clear_repeat_count(3)
    conn.execute("WITH t(v) AS (VALUES ('a'), ('a'), ('b')) "
                 "SELECT __x_vorna_count_continuous(v) FROM t").fetchall()
    vh.counter()                                                         # [0, 1, 0]

    samples = array.array("f", [0.5, -1.0])
    vh.apply_gain(samples, -6.0206)                                      # halves them

Contracts:
- Threads: any number of connections on any number of threads may use the
  SQL functions, reset the counter and apply the gain at once; every
  statement gets the answer it would get alone. State is the extension's,
  shared by every connection in the process: the pattern caches, the
  generator and the counter. Generator calls never overlap (one at a time,
  on the asking statement's thread), so a generator need not be
  thread-safe. There is one counter: two statements counting at once get
  meaningless counts, though nothing is written outside its array.
- The generator is called as generator(query: str) -> str | bytes | None,
  at most once per distinct query until the pattern cache is next flushed,
  only for queries not found literally in the text. It returns an RE2
  expression (matched case-insensitively, anywhere in the text) or None for
  "no pattern" (that row answers 0 and the query is asked again next time).
  Its text is copied into memory the library owns and releases.
- If the generator raises, the migemo call fails with an SQL error naming
  the exception (sqlite3.OperationalError in the caller); the exception
  itself is kept in Helper.generator_error. Nothing is cached for that
  query. An expression containing a NUL character is refused the same way,
  since the library would read it only up to the NUL.
- Loading the extension on a connection installs its own built-in generator
  for every connection, unless this module was given a generator (or None)
  through set_generator or load(generator=...): that choice is applied again
  after each load.

The migemo dictionary: load() hands the extension the dictionary package's
own file (vornahelper_migemo_dict, wherever Python imports it from: the
same site-packages, pip install --target plus PYTHONPATH, a virtualenv)
unless VORNA_MIGEMO_DICT names one; without the package the extension
looks for it as it always does (beside itself, then Debian's).

Where the extension is found: the `path` argument of load(), else the
VORNAHELPER_EXTENSION environment variable, else the installed extension
(the wheel's vornahelper/_native/vornahelper.so, a folder Python does not
take for a module, or beside this module's install location), else
build/vornahelper.so of the source tree this file sits in. An extension
that the system's loader refuses raises LoadError, naming the file and the
loader's own reason (a missing library, a wrong architecture).
loadable_path() names it, for a connection loaded by hand:

    conn.enable_load_extension(True)
    conn.load_extension(vornahelper.loadable_path())
"""

import ctypes
import os
import sys

__all__ = ["load", "loadable_path", "find_extension", "Helper", "GeneratorFailed", "LoadError",
           "__version__"]

# Both set when the module is packaged or installed: the project's version,
# and the extension's path relative to this file.
__version__ = "0+unknown"
_INSTALLED_EXTENSION = None

_GENERATOR_FN = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)

# ApplyGain takes a 32-bit byte count; larger buffers go in slices of whole
# samples, each scaled by the same factor.
_GAIN_SLICE = 1 << 30

_FLOAT_FORMATS = {"f", "<f", ">f", "=f", "@f"}
_BYTE_FORMATS = {"B", "b", "c", "@B", "@b", "=B", "=b", "<B", ">B"}

_helpers = {}
_UNSET = object()


class GeneratorFailed(Exception):
    """The generator returned something that cannot be an expression."""


class LoadError(OSError):
    """The extension's file is there, but the system's loader or SQLite
    refused it; the message names the file and the reason."""


def find_extension(path=None):
    """The path of vornahelper.so that load() would use (see the module doc)."""
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = []
    if path is not None:
        candidates.append(os.fspath(path))
    else:
        if os.environ.get("VORNAHELPER_EXTENSION"):
            candidates.append(os.environ["VORNAHELPER_EXTENSION"])
        if _INSTALLED_EXTENSION is not None:
            candidates.append(os.path.join(here, _INSTALLED_EXTENSION))
        candidates.append(os.path.join(here, os.pardir, os.pardir, "build", "vornahelper.so"))
    for candidate in candidates:
        # SQLite itself also tries the name with ".so" added.
        for name in (candidate, candidate + ".so"):
            if os.path.isfile(name):
                return os.path.realpath(name)
    raise FileNotFoundError("vornahelper extension not found; tried: " + ", ".join(candidates))


def loadable_path():
    """The path of the extension load() would load, for
    conn.load_extension() or any other SQLite that loads extensions."""
    return find_extension()


def load(conn, generator=_UNSET, path=None):
    """Installs the SQL functions on `conn` and answers the Helper of the
    loaded module. `generator`, when given, is set as by set_generator."""
    extension = find_extension(path)
    try:
        conn.enable_load_extension(True)
    except AttributeError:
        raise RuntimeError(
            "this Python's sqlite3 module cannot load extensions (%s was built without "
            "them; pyenv builds so unless PYTHON_CONFIGURE_OPTS has "
            "--enable-loadable-sqlite-extensions): run this with a Python that can, such "
            "as Debian's /usr/bin/python3, or rebuild this one with that option"
            % sys.executable) from None
    try:
        conn.load_extension(extension)
    except Exception as refused:
        raise LoadError("cannot load %s: %s" % (extension, _loader_reason(extension, refused))) \
            from refused
    finally:
        conn.enable_load_extension(False)

    helper = _helpers.get(extension)
    if helper is None:
        helper = _helpers[extension] = Helper(extension)
        helper._hand_dictionary()
    if generator is not _UNSET:
        helper.set_generator(generator)
    else:
        helper._reapply_generator()
    return helper


def _loader_reason(extension, refused):
    # SQLite retries a failed name with ".so" added and reports that second
    # attempt ("...vornahelper.so.so: cannot open shared object file"); the
    # loader's own answer for the file itself says what is wrong with it.
    try:
        ctypes.CDLL(extension)
    except OSError as error:
        return str(error)
    return str(refused)


class Helper:
    """The C functions of one loaded extension. Made by load(); one per
    extension file in a process, since the loader hands back the module it
    already has."""

    def __init__(self, extension):
        # The extension is already loaded into the process by SQLite, so
        # this finds that same module rather than a second copy.
        self._lib = ctypes.CDLL(extension)
        lib = self._lib
        lib.vorna_register.argtypes = [ctypes.c_void_p, _GENERATOR_FN, ctypes.c_void_p]
        lib.vorna_register.restype = None
        lib.vorna_generator_fail.argtypes = [ctypes.c_char_p]
        lib.vorna_generator_fail.restype = None
        lib.vorna_clear_repeat_count.argtypes = [ctypes.c_int32]
        lib.vorna_clear_repeat_count.restype = ctypes.c_int
        lib.vorna_counter.argtypes = [ctypes.POINTER(ctypes.c_int32)]
        lib.vorna_counter.restype = ctypes.POINTER(ctypes.c_int32)
        lib.vorna_apply_gain.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_double,
                                         ctypes.c_double]
        lib.vorna_apply_gain.restype = ctypes.c_int
        lib.vorna_set_dictionary.argtypes = [ctypes.c_char_p]
        lib.vorna_set_dictionary.restype = ctypes.c_int

        libc = ctypes.CDLL(None)
        self._malloc = libc.malloc
        self._malloc.argtypes = [ctypes.c_size_t]
        self._malloc.restype = ctypes.c_void_p

        self.path = extension
        self.generator_error = None
        self._generator = _UNSET
        self._c_generator = None  # kept alive while the library may call it

    def _hand_dictionary(self):
        # The extension finds the dictionary package only where it would lie
        # beside the extension's own site-packages; Python knows where it is.
        if os.environ.get("VORNA_MIGEMO_DICT"):
            return
        try:
            import vornahelper_migemo_dict
        except ImportError:
            return
        path = vornahelper_migemo_dict.dictionary_path()
        if os.path.isfile(path):
            self._lib.vorna_set_dictionary(os.fsencode(path))

    # -- migemo's generator ------------------------------------------------

    def set_generator(self, generator):
        """Makes `generator` the one migemo asks on every connection; None
        leaves migemo matching queries literally only."""
        if generator is not None and not callable(generator):
            raise TypeError("generator must be callable or None")
        self._generator = generator
        self._reapply_generator()

    def _reapply_generator(self):
        if self._generator is _UNSET:
            return
        if self._generator is None:
            self._c_generator = None
            self._lib.vorna_register(None, _GENERATOR_FN(), None)
            return
        c_generator = _GENERATOR_FN(self._make_trampoline(self._generator))
        self._lib.vorna_register(None, c_generator, None)
        self._c_generator = c_generator

    def _make_trampoline(self, generator):
        malloc = self._malloc
        fail = self._lib.vorna_generator_fail

        def trampoline(_user, utf8_src, length):
            # Nothing may propagate into the library's frames: every failure
            # becomes the SQL error of the migemo call that asked.
            try:
                query = ctypes.string_at(utf8_src, length).decode("utf-8", "surrogateescape")
                expression = generator(query)
                if expression is None:
                    return None
                if isinstance(expression, str):
                    data = expression.encode("utf-8", "surrogateescape")
                elif isinstance(expression, (bytes, bytearray, memoryview)):
                    data = bytes(expression)
                else:
                    raise GeneratorFailed("generator returned %s, not str, bytes or None"
                                          % type(expression).__name__)
                if b"\0" in data:
                    raise GeneratorFailed("generator's expression contains a NUL character")
                text = malloc(len(data) + 1)
                if not text:
                    raise MemoryError("no memory for the generator's expression")
                ctypes.memmove(text, data, len(data))
                ctypes.memset(text + len(data), 0, 1)
                return text
            except BaseException as error:  # noqa: B036 - KeyboardInterrupt too
                self.generator_error = error
                message = "migemo generator raised %s: %s" % (type(error).__name__, error)
                fail(message.encode("utf-8", "replace"))
                return None

        return trampoline

    # -- repeat counter ----------------------------------------------------

    def clear_repeat_count(self, n):
        """Resets the counter for a statement of at most `n` rows: counter()
        becomes `n` zeros and the next value starts a new run. A size outside
        0 to 2**31 - 1 raises ValueError, and one the memory cannot hold
        MemoryError; either way the counter was reset and counter() is None,
        so a later statement records nothing until the next reset."""
        n = int(n)
        if not 0 <= n <= 0x7FFFFFFF:
            self._lib.vorna_clear_repeat_count(-1)  # the counter is dropped, as for any reset
            raise ValueError("repeat count size must be 0 to 2147483647, not %d" % n)
        if self._lib.vorna_clear_repeat_count(n) != 0:
            raise MemoryError("no memory for a repeat counter of %d rows" % n)

    def counter(self):
        """The counts of the calls since the last reset (a list of the whole
        array, unwritten tail 0), or None before any reset."""
        length = ctypes.c_int32(0)
        data = self._lib.vorna_counter(ctypes.byref(length))
        if not data:
            return None
        return data[:length.value]

    # -- gain --------------------------------------------------------------

    def apply_gain(self, buffer, gain_db, volume=1.0):
        """Scales the float32 samples of a writable, contiguous buffer
        (bytearray, memoryview, array.array('f'), numpy float32 array) in
        place by 10^(gain_db/20) * volume. A byte buffer holds len // 4
        samples; 1 to 3 trailing bytes are left alone."""
        with memoryview(buffer) as view:
            if view.readonly:
                raise TypeError("apply_gain needs a writable buffer")
            if view.format not in _FLOAT_FORMATS | _BYTE_FORMATS:
                raise TypeError("apply_gain needs float32 samples or bytes, not format %r"
                                % view.format)
            if view.format.startswith(">") and sys.byteorder != "big":
                raise TypeError("apply_gain needs samples in the machine's byte order")
            if not view.c_contiguous:
                raise ValueError("apply_gain needs a contiguous buffer")
            size = view.nbytes
            if size == 0:
                return
            with view.cast("B") as raw:
                window = (ctypes.c_char * size).from_buffer(raw)
                try:
                    base = ctypes.addressof(window)
                    for offset in range(0, size, _GAIN_SLICE):
                        part = min(_GAIN_SLICE, size - offset)
                        self._lib.vorna_apply_gain(base + offset, part, float(gain_db),
                                                   float(volume))
                finally:
                    del window


# -- the file side ---------------------------------------------------------
#
# Scanning folders into a library, measuring loudness, writing ReplayGain
# tags and gaining a file, through libvornahelper_files (ext/vornahelper_files.h), a library of
# its own beside the extension: it needs TagLib and libsndfile, which the
# extension does not. Linux only: the x86-64 wheel carries it beside the
# extension, with the libraries it needs; else a build or the DEB.
#
#     counts = vornahelper.scan("library.db", ["/music"], loudness=True)
#     counts.added, counts.skipped                     # 120, ['/music/x.mp3: ...']
#     m = vornahelper.measure_loudness(["01.flac", "02.flac"], album=True)
#     m.tracks[0].integrated_lufs, m.album.gain_db     # -14.02, -3.71
#     vornahelper.write_replaygain_tags(m.replaygain_tags())   # {} when all tagged
#     g = vornahelper.gain_file("live.wav", "level.flac", normalize=True, no_clip=True)
#     g.applied_db, g.warnings                         # -4.31, []
#
# Each call holds no GIL while it works (other Python threads run), and
# measures on up to one thread per core. progress(stage, done, total), when
# given, is called as work is done with the stage ("reading tags",
# "measuring", "tagging", "gaining") and the units done of the stage's total (files, or
# audio frames while measuring); `cancel` is any object with is_set() (a
# threading.Event), read at each report: once set, the call
# stops and raises Cancelled, keeping what it finished (a scan's committed
# rows, the files tagged). An exception raised by progress stops the call
# the same way and is raised again once it has returned. A call that fails
# as a whole (a library database that cannot be opened or written) raises
# FileSideError; a file that cannot be read is reported, not raised.

import collections
import threading

__all__ += ["scan", "measure_loudness", "write_replaygain_tags", "gain_file", "find_file_side",
            "ScanCounts", "Loudness", "TrackLoudness", "LoudnessReport", "ReplayGainTags",
            "GainResult", "FileSideError", "GainRefused", "Cancelled"]


class FileSideError(OSError):
    """A file-side call failed as a whole; the message says why."""


class GainRefused(FileSideError):
    """gain_file could not use its request or input (missing, not audio, a
    format OUT cannot hold, ...); nothing was written."""


class Cancelled(Exception):
    """A file-side call was stopped by its cancel flag or progress; what it
    finished is kept. `partial` holds the result as far as it went."""

    def __init__(self, message, partial=None):
        super().__init__(message)
        self.partial = partial


ScanCounts = collections.namedtuple(
    "ScanCounts", "added updated removed unchanged measured skipped truncated")
ScanCounts.__doc__ = """What a scan did: rows added, updated, removed, left unchanged, files
measured (with loudness=True), "PATH: reason" for each file or folder
that could not be read, in path order, and "PATH: ..." for each FLAC whose
stream ends before its header says (its row holds what its frames reach)."""

Loudness = collections.namedtuple(
    "Loudness", "integrated_lufs range_lu true_peak true_peak_dbtp gain_db silent")
Loudness.__doc__ = """EBU R128 values: integrated loudness (LUFS, -inf when silent), loudness
range (LU), true peak (linear, and dBTP) and the ReplayGain 2.0 gain to
-18 LUFS (dB, None when silent)."""

TrackLoudness = collections.namedtuple(
    "TrackLoudness", "path integrated_lufs range_lu true_peak true_peak_dbtp gain_db silent error")
TrackLoudness.__doc__ = """One file's Loudness fields, or `error` saying why it was not measured
(the values then None)."""

ReplayGainTags = collections.namedtuple(
    "ReplayGainTags", "path track_gain_db track_peak album_gain_db album_peak",
    defaults=(None, None))
ReplayGainTags.__doc__ = """The tags to write into `path`; the album pair is written when given."""


class LoudnessReport(collections.namedtuple("LoudnessReport", "tracks album")):
    """measure_loudness's answer: a TrackLoudness per path in the order
    given, and the album's Loudness (album=True, every track measured) or
    None."""

    __slots__ = ()

    def replaygain_tags(self):
        """The tags `vorna loudness --tag` writes: every measured track that
        is not silent, with the album pair when the report has an album."""
        album = self.album if self.album is not None and not self.album.silent else None
        return [ReplayGainTags(t.path, t.gain_db, t.true_peak,
                               album.gain_db if album else None, album.true_peak if album else None)
                for t in self.tracks if t.error is None and not t.silent]


GainResult = collections.namedtuple(
    "GainResult", "applied_db lossless mp3_steps before wanted_db written_peak over_ceiling "
    "clipped warnings")
GainResult.__doc__ = """What gain_file did: the gain applied (dB; a lossless MP3's whole 1.5 dB
steps), whether MP3 or Opus was gained without decoding (mp3_steps, the
steps moved), and with normalize the input's Loudness as measured, the gain
it asked for before no_clip lowered it, and, for audio decoded and written
again, the true peak written (linear; over_ceiling when no_clip still found
it above -1 dBTP); each of those None where it was not measured. clipped
counts samples clipped to full scale; warnings holds what else to tell a
user (tags the output cannot hold, channels kept as read, encoder settings)."""


_STAGES = {1: "reading tags", 2: "measuring", 3: "tagging", 4: "gaining"}
_SCAN_LOUDNESS = 1
_MEASURE_ALBUM = 2
_OK, _PARTIAL, _CANCELLED = 0, 1, 2

_PROGRESS_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_uint64,
                                ctypes.c_uint64)


class _FileOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("flags", ctypes.c_uint32),
                ("progress", _PROGRESS_FN), ("user", ctypes.c_void_p)]


class _ScanResult(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("added", ctypes.c_uint64),
                ("updated", ctypes.c_uint64), ("removed", ctypes.c_uint64),
                ("unchanged", ctypes.c_uint64), ("measured", ctypes.c_uint64),
                ("skipped_count", ctypes.c_size_t),
                ("skipped", ctypes.POINTER(ctypes.c_char_p)),
                ("truncated_count", ctypes.c_size_t),
                ("truncated", ctypes.POINTER(ctypes.c_char_p)), ("error", ctypes.c_char_p)]


class _Loudness(ctypes.Structure):
    _fields_ = [("integrated_lufs", ctypes.c_double), ("range_lu", ctypes.c_double),
                ("true_peak", ctypes.c_double), ("true_peak_dbtp", ctypes.c_double),
                ("gain_db", ctypes.c_double), ("silent", ctypes.c_int)]


class _TrackLoudness(ctypes.Structure):
    _fields_ = [("loudness", _Loudness), ("error", ctypes.c_char_p)]


class _MeasureResult(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("count", ctypes.c_size_t),
                ("tracks", ctypes.POINTER(_TrackLoudness)), ("has_album", ctypes.c_int),
                ("album", _Loudness), ("error", ctypes.c_char_p)]


class _ReplayGain(ctypes.Structure):
    _fields_ = [("path", ctypes.c_char_p), ("track_gain_db", ctypes.c_double),
                ("track_peak", ctypes.c_double), ("album", ctypes.c_int),
                ("album_gain_db", ctypes.c_double), ("album_peak", ctypes.c_double)]


class _GainRequest(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("flags", ctypes.c_uint32),
                ("input", ctypes.c_char_p), ("output", ctypes.c_char_p),
                ("format", ctypes.c_char_p), ("gain_db", ctypes.c_double),
                ("target_lufs", ctypes.c_double)]


class _GainResult(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("refused", ctypes.c_int),
                ("applied_db", ctypes.c_double), ("lossless", ctypes.c_int),
                ("mp3_steps", ctypes.c_int), ("before", _Loudness),
                ("wanted_db", ctypes.c_double), ("written_peak", ctypes.c_double),
                ("over_ceiling", ctypes.c_int), ("clipped", ctypes.c_uint64),
                ("warning_count", ctypes.c_size_t),
                ("warnings", ctypes.POINTER(ctypes.c_char_p)), ("error", ctypes.c_char_p)]


_GAIN_IN_PLACE, _GAIN_NORMALIZE, _GAIN_NO_CLIP, _GAIN_REENCODE = 1, 2, 4, 8


class _TagResult(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("count", ctypes.c_size_t),
                ("errors", ctypes.POINTER(ctypes.c_char_p)), ("error", ctypes.c_char_p)]


_file_side = None
_file_side_lock = threading.Lock()


def find_file_side():
    """The path of libvornahelper_files the file-side calls use: the
    VORNAHELPER_FILES environment variable, else beside the extension,
    else build/ of this source tree; None when none is there (the system's
    loader is then asked for libvornahelper_files.so.0, as the DEB
    installs it)."""
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = []
    if os.environ.get("VORNAHELPER_FILES"):
        candidates.append(os.environ["VORNAHELPER_FILES"])
    try:
        candidates.append(os.path.join(os.path.dirname(find_extension()), "libvornahelper_files.so"))
    except FileNotFoundError:
        pass
    candidates.append(os.path.join(here, os.pardir, os.pardir, "build", "libvornahelper_files.so"))
    for candidate in candidates:
        if os.path.isfile(candidate):
            return os.path.realpath(candidate)
    return None


def _library():
    global _file_side
    with _file_side_lock:
        if _file_side is not None:
            return _file_side
        path = find_file_side()
        try:
            # CDLL, not PyDLL: every call releases the GIL.
            lib = ctypes.CDLL(path or "libvornahelper_files.so.0")
        except OSError as error:
            raise FileSideError(
                "the file side (libvornahelper_files) cannot be loaded: %s; the wheel has it "
                "for Linux x86-64 only (elsewhere: a Linux build or the DEB)" % error) from None
        result = ctypes.c_int
        options = ctypes.POINTER(_FileOptions)
        lib.vorna_scan.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p),
                                   ctypes.c_size_t, options, ctypes.POINTER(_ScanResult)]
        lib.vorna_scan.restype = result
        lib.vorna_scan_result_free.argtypes = [ctypes.POINTER(_ScanResult)]
        lib.vorna_scan_result_free.restype = None
        lib.vorna_measure_loudness.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t,
                                               options, ctypes.POINTER(_MeasureResult)]
        lib.vorna_measure_loudness.restype = result
        lib.vorna_measure_result_free.argtypes = [ctypes.POINTER(_MeasureResult)]
        lib.vorna_measure_result_free.restype = None
        lib.vorna_write_replaygain_tags.argtypes = [ctypes.POINTER(_ReplayGain), ctypes.c_size_t,
                                                    options, ctypes.POINTER(_TagResult)]
        lib.vorna_write_replaygain_tags.restype = result
        lib.vorna_tag_result_free.argtypes = [ctypes.POINTER(_TagResult)]
        lib.vorna_tag_result_free.restype = None
        # A library older than the file gain still serves the other calls.
        if hasattr(lib, "vorna_gain_file"):
            lib.vorna_gain_file.argtypes = [ctypes.POINTER(_GainRequest), options,
                                            ctypes.POINTER(_GainResult)]
            lib.vorna_gain_file.restype = result
            lib.vorna_gain_result_free.argtypes = [ctypes.POINTER(_GainResult)]
            lib.vorna_gain_result_free.restype = None
        _file_side = lib
        return lib


def _path_bytes(path):
    return os.fsencode(path)


def _paths(paths):
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("expected a list of paths, not one path")
    encoded = [_path_bytes(p) for p in paths]
    return encoded, (ctypes.c_char_p * max(1, len(encoded)))(*encoded)


def _text(data):
    return os.fsdecode(data) if data is not None else None


class _Call:
    """A call's options, and what its progress callback ran into."""

    def __init__(self, flags, progress, cancel):
        self.raised = None
        self.cancelled = False

        def report(_user, stage, done, total):
            try:
                if progress is not None:
                    progress(_STAGES.get(stage, str(stage)), done, total)
                if cancel is not None and cancel.is_set():
                    self.cancelled = True
                    return 1
                return 0
            except BaseException as error:  # noqa: B036 - KeyboardInterrupt too
                self.raised = error
                return 1

        self.callback = _PROGRESS_FN(report)
        self.options = _FileOptions(ctypes.sizeof(_FileOptions), flags, self.callback, None)
        self.cancel = cancel

    def finish(self, rc, error, partial):
        if self.raised is not None:
            raise self.raised
        if rc < 0:
            raise FileSideError(_text(error) or "the file side failed")
        if rc == _CANCELLED:
            raise Cancelled("cancelled", partial)


def _precancelled(cancel, partial):
    if cancel is not None and cancel.is_set():
        raise Cancelled("cancelled", partial)


def scan(db, dirs, loudness=False, progress=None, cancel=None):
    """Brings the library database at path `db` (created when missing) up
    to date with the audio files under the folders `dirs`, and returns the
    ScanCounts. With loudness=True, files whose tags hold no ReplayGain
    gain are measured and their gain to -18 LUFS stored. A database whose
    `tracks` table is not a library's raises FileSideError, unaltered."""
    lib = _library()
    _precancelled(cancel, None)
    _, dir_array = _paths(dirs)
    if not dirs:
        raise ValueError("scan needs at least one folder")
    call = _Call(_SCAN_LOUDNESS if loudness else 0, progress, cancel)
    result = _ScanResult(size=ctypes.sizeof(_ScanResult))
    try:
        rc = lib.vorna_scan(_path_bytes(db), dir_array, len(dirs), ctypes.byref(call.options),
                            ctypes.byref(result))
        counts = ScanCounts(result.added, result.updated, result.removed, result.unchanged,
                            result.measured,
                            [_text(result.skipped[i]) for i in range(result.skipped_count)],
                            [_text(result.truncated[i]) for i in range(result.truncated_count)])
        call.finish(rc, result.error, counts)
        return counts
    finally:
        lib.vorna_scan_result_free(ctypes.byref(result))


def _loudness(l):
    silent = bool(l.silent)
    return Loudness(l.integrated_lufs, l.range_lu, l.true_peak, l.true_peak_dbtp,
                    None if silent else l.gain_db, silent)


def measure_loudness(paths, album=False, progress=None, cancel=None):
    """Measures each file as EBU R128 does and returns a LoudnessReport: a
    TrackLoudness per path (a file that cannot be measured has `error`
    set), and with album=True the album's values (all tracks gated
    together), when every track was measured."""
    lib = _library()
    encoded, array = _paths(paths)
    _precancelled(cancel, None)
    call = _Call(_MEASURE_ALBUM if album else 0, progress, cancel)
    result = _MeasureResult(size=ctypes.sizeof(_MeasureResult))
    try:
        rc = lib.vorna_measure_loudness(array, len(encoded), ctypes.byref(call.options),
                                        ctypes.byref(result))
        tracks = []
        for i in range(result.count):
            t = result.tracks[i]
            path = os.fsdecode(encoded[i])
            if t.error is not None:
                tracks.append(TrackLoudness(path, None, None, None, None, None, None,
                                            _text(t.error)))
            else:
                tracks.append(TrackLoudness(path, *_loudness(t.loudness), None))
        report = LoudnessReport(tracks, _loudness(result.album) if result.has_album else None)
        call.finish(rc, result.error, report)
        return report
    finally:
        lib.vorna_measure_result_free(ctypes.byref(result))


def write_replaygain_tags(tags, progress=None, cancel=None):
    """Writes ReplayGain 2.0 tags: `tags` holds ReplayGainTags (or tuples
    of path, track gain dB, linear track peak[, album gain dB, album
    peak]), such as LoudnessReport.replaygain_tags() gives. The audio is
    not touched; each file is written all or nothing; a read-only file is
    refused. Returns {path: reason} for the files not tagged ({} when all
    were)."""
    lib = _library()
    items = [ReplayGainTags(*t) for t in tags]
    _precancelled(cancel, {})
    array = (_ReplayGain * max(1, len(items)))()
    for i, t in enumerate(items):
        album = t.album_gain_db is not None
        array[i] = _ReplayGain(_path_bytes(t.path), float(t.track_gain_db), float(t.track_peak),
                               1 if album else 0, float(t.album_gain_db) if album else 0.0,
                               float(t.album_peak) if album else 0.0)
    call = _Call(0, progress, cancel)
    result = _TagResult(size=ctypes.sizeof(_TagResult))
    try:
        rc = lib.vorna_write_replaygain_tags(array, len(items), ctypes.byref(call.options),
                                             ctypes.byref(result))
        failed = {os.fspath(items[i].path): _text(result.errors[i])
                  for i in range(result.count) if result.errors[i] is not None}
        call.finish(rc, result.error, failed)
        return failed
    finally:
        lib.vorna_tag_result_free(ctypes.byref(result))


def gain_file(input, output=None, *, in_place=False, gain_db=None, normalize=False,
              target_lufs=-18.0, no_clip=False, reencode=False, format=None, progress=None,
              cancel=None):
    """Writes the audio of `input` scaled by `gain_db` into `output`, in the
    format its name says (or `format`: "flac", "pcm24", "wav:float"), and
    returns a GainResult. normalize=True measures the input first and
    applies the gain that brings it to `target_lufs`; no_clip keeps its
    true peak at or below -1 dBTP. in_place=True replaces `input` itself
    (no `output`). A lossy input is re-encoded only with reencode=True;
    without it MP3 and Opus into their own format are gained losslessly.
    The output is put in place only once complete. Raises GainRefused when
    the request or input cannot be used, FileSideError when writing failed,
    Cancelled when stopped (nothing put in place), TypeError for a gain_db or
    target_lufs that is not a number."""
    if in_place == (output is not None):
        raise ValueError("gain_file takes an output path or in_place=True, not both")
    if normalize == (gain_db is not None):
        raise ValueError("gain_file takes gain_db or normalize=True")
    for name, value in (("gain_db", gain_db), ("target_lufs", target_lufs)):
        if value is not None and (isinstance(value, bool) or not isinstance(value, (int, float))):
            raise TypeError("gain_file: %s must be a number, not %s" % (name, type(value).__name__))
    lib = _library()
    if not hasattr(lib, "vorna_gain_file"):
        raise FileSideError("this libvornahelper_files has no file gain (vorna_gain_file)")
    _precancelled(cancel, None)
    flags = ((_GAIN_IN_PLACE if in_place else 0) | (_GAIN_NORMALIZE if normalize else 0) |
             (_GAIN_NO_CLIP if no_clip else 0) | (_GAIN_REENCODE if reencode else 0))
    request = _GainRequest(ctypes.sizeof(_GainRequest), flags, _path_bytes(input),
                           None if output is None else _path_bytes(output),
                           None if format is None else format.encode(),
                           float(gain_db or 0.0), float(target_lufs))
    call = _Call(0, progress, cancel)
    result = _GainResult(size=ctypes.sizeof(_GainResult))
    try:
        rc = lib.vorna_gain_file(ctypes.byref(request), ctypes.byref(call.options),
                                 ctypes.byref(result))
        if call.raised is None and rc < 0 and result.refused:
            raise GainRefused(_text(result.error) or "refused")
        call.finish(rc, result.error, None)
        return GainResult(result.applied_db, bool(result.lossless), result.mp3_steps,
                          _loudness(result.before) if normalize else None,
                          result.wanted_db if normalize else None,
                          result.written_peak if normalize and not result.lossless else None,
                          bool(result.over_ceiling), result.clipped,
                          [_text(result.warnings[i]) for i in range(result.warning_count)])
    finally:
        lib.vorna_gain_result_free(ctypes.byref(result))
