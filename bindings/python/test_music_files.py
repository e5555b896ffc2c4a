"""The file side through Python (scan, measure_loudness,
write_replaygain_tags, gain_file over libvornahelper_files), on files made by sox and
flac.

    VORNAHELPER_FILES=build/libvornahelper_files.so /usr/bin/python3 -m unittest \
        discover -s bindings/python -p 'test_music*'
"""

import math
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vornahelper  # noqa: E402

_TOOLS = shutil.which("sox") and shutil.which("flac") and shutil.which("metaflac")
# The wheel carries the SQL module alone for now; a build always has the
# file side beside its extension.
_PACKAGED_WITHOUT = vornahelper._INSTALLED_EXTENSION is not None and not vornahelper.find_file_side()


def sine(path, seconds=3, volume=0.5, channels=2, rate=44100):
    """A 997 Hz sine of peak `volume` in every channel, by sox (and flac for .flac)."""
    wav = path if path.endswith(".wav") else path + ".wav"
    subprocess.run(["sox", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", wav,
                    "synth", str(seconds), "sine", "997", "vol", str(volume)], check=True)
    if path.endswith(".flac"):
        subprocess.run(["flac", "-s", "-f", "-o", path, wav], check=True)
        os.remove(wav)
    return path


def flac_tags(path):
    out = subprocess.run(["metaflac", "--export-tags-to=-", path], check=True,
                         capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines())


@unittest.skipUnless(_TOOLS, "needs sox, flac and metaflac")
@unittest.skipIf(_PACKAGED_WITHOUT, "this package has no file side")
class FileSide(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorna-files-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.music = os.path.join(self.dir, "music")
        os.mkdir(self.music)
        self.loud = sine(os.path.join(self.music, "loud.flac"), volume=0.5)
        self.quiet = sine(os.path.join(self.music, "quiet.flac"), volume=0.05, channels=1)

    def test_measures_tracks_and_album_and_names_files_it_cannot_read(self):
        report = vornahelper.measure_loudness([self.loud, self.quiet], album=True)
        loud, quiet = report.tracks
        # A -6 dBFS sine in both channels is -6 LUFS; one channel of a mono
        # file counts once, so -26 dBFS there is -29 LUFS.
        self.assertAlmostEqual(loud.integrated_lufs, -6.02, delta=0.05)
        self.assertAlmostEqual(loud.gain_db, -18 - loud.integrated_lufs)
        self.assertAlmostEqual(loud.true_peak, 0.5, delta=0.01)
        self.assertAlmostEqual(quiet.integrated_lufs, -29.03, delta=0.05)
        self.assertEqual(loud.path, self.loud)
        self.assertIsNone(loud.error)
        # Gated as one programme, not averaged: the quiet track's blocks lie
        # more than 10 LU below the loud one's and drop out at the relative gate.
        self.assertAlmostEqual(report.album.integrated_lufs, loud.integrated_lufs, places=6)
        self.assertEqual(report.album.true_peak, loud.true_peak)

        missing = os.path.join(self.dir, "missing.flac")
        report = vornahelper.measure_loudness([missing, self.loud], album=True)
        self.assertIn("No such file", report.tracks[0].error)
        self.assertIsNone(report.tracks[0].integrated_lufs)
        self.assertIsNone(report.album, "no album once a track failed")

    def test_every_codec_it_decodes_is_measured(self):
        # The packages' decoders are a build of their own, chosen one by one:
        # a codec left out of it fails here, not at a user's file.
        wav = sine(os.path.join(self.dir, "codecs.wav"), volume=0.5)
        encoders = [
            ("opus", ["opusenc", "--quiet", wav, "{}"]),
            ("mp3", ["lame", "--quiet", "-b", "192", wav, "{}"]),
            ("ogg", ["oggenc", "-Q", wav, "-o", "{}"]),
            ("m4a", ["ffmpeg", "-v", "error", "-i", wav, "-c:a", "aac", "{}"]),
            ("wma", ["ffmpeg", "-v", "error", "-i", wav, "-c:a", "wmav2", "{}"]),
            ("wv", ["ffmpeg", "-v", "error", "-i", wav, "-c:a", "wavpack", "{}"]),
        ]
        for ext, command in encoders:
            with self.subTest(ext):
                if not shutil.which(command[0]):
                    self.skipTest(f"needs {command[0]}")
                path = os.path.join(self.dir, "codec." + ext)
                subprocess.run([path if a == "{}" else a for a in command], check=True)
                track = vornahelper.measure_loudness([path]).tracks[0]
                self.assertIsNone(track.error)
                self.assertAlmostEqual(track.integrated_lufs, -6.02, delta=0.3)

    def test_silence_has_no_gain(self):
        silent = sine(os.path.join(self.dir, "silent.wav"), volume=0)
        track = vornahelper.measure_loudness([silent]).tracks[0]
        self.assertTrue(track.silent)
        self.assertEqual(track.integrated_lufs, -math.inf)
        self.assertIsNone(track.gain_db)

    def test_tags_written_are_the_measured_values(self):
        report = vornahelper.measure_loudness([self.loud, self.quiet], album=True)
        self.assertEqual(vornahelper.write_replaygain_tags(report.replaygain_tags()), {})
        tags = flac_tags(self.loud)
        self.assertEqual(tags["REPLAYGAIN_TRACK_GAIN"], "%.2f dB" % report.tracks[0].gain_db)
        self.assertEqual(tags["REPLAYGAIN_ALBUM_GAIN"], "%.2f dB" % report.album.gain_db)

        os.chmod(self.quiet, 0o444)
        failed = vornahelper.write_replaygain_tags([(self.quiet, -1.0, 0.5)])
        self.assertIn("read-only", failed[self.quiet])

    def test_scan_counts_measures_and_keeps_the_rows(self):
        with open(os.path.join(self.music, "broken.flac"), "wb") as f:
            f.write(b"fLaC and no more")
        cut = sine(os.path.join(self.dir, "cut.flac"), seconds=20)
        with open(cut, "rb") as f:
            head = f.read(os.path.getsize(cut) // 2)
        with open(os.path.join(self.music, "cut.flac"), "wb") as f:
            f.write(head)
        db = os.path.join(self.dir, "library.db")
        stages = set()
        counts = vornahelper.scan(db, [self.music], loudness=True,
                                  progress=lambda stage, done, total: stages.add(stage))
        self.assertEqual((counts.added, len(counts.skipped)), (3, 2), counts)
        # The cut stream is stored, then cannot be measured.
        for name in ("broken.flac", "cut.flac"):
            self.assertTrue(any(name in s for s in counts.skipped), counts.skipped)
        self.assertEqual(len(counts.truncated), 1, counts)
        self.assertIn("cut.flac", counts.truncated[0])
        self.assertEqual(stages, {"reading tags", "measuring"})
        with sqlite3.connect(db) as conn:
            gains = dict(conn.execute("SELECT path, replaygain_track_gain FROM tracks"))
        measured = vornahelper.measure_loudness([self.loud]).tracks[0]
        self.assertAlmostEqual(gains[os.path.realpath(self.loud)], measured.gain_db)

        counts = vornahelper.scan(db, [self.music])
        self.assertEqual((counts.added, counts.unchanged), (0, 3))

    def test_a_database_that_is_not_a_library_is_refused(self):
        db = os.path.join(self.dir, "other.db")
        with sqlite3.connect(db) as conn:
            conn.execute("CREATE TABLE tracks(name TEXT)")
        with self.assertRaises(vornahelper.FileSideError):
            vornahelper.scan(db, [self.music])

    def test_cancel_and_a_raising_progress_stop_the_call(self):
        paths = [self.loud, self.quiet] * 40
        cancel = threading.Event()

        def progress(stage, done, total):
            cancel.set()

        with self.assertRaises(vornahelper.Cancelled) as caught:
            vornahelper.measure_loudness(paths, progress=progress, cancel=cancel)
        tracks = caught.exception.partial.tracks
        self.assertEqual(len(tracks), len(paths))
        self.assertEqual(tracks[-1].error, "cancelled")

        class Stop(Exception):
            pass

        def raising(stage, done, total):
            raise Stop()

        with self.assertRaises(Stop):
            vornahelper.scan(os.path.join(self.dir, "library.db"), [self.music], progress=raising)

    def test_other_threads_run_while_it_measures(self):
        long_files = [sine(os.path.join(self.dir, "long%d.wav" % i), seconds=40) for i in range(4)]
        inside = threading.Event()
        finished = threading.Event()

        def progress(stage, done, total):
            if done == 0:
                inside.set()

        def work():
            try:
                vornahelper.measure_loudness(long_files, progress=progress)
            finally:
                finished.set()

        worker = threading.Thread(target=work)
        worker.start()
        inside.wait(60)
        spins = 0
        while not finished.is_set():
            spins += 1
        worker.join()
        # Holding the GIL through the measuring would leave this thread only
        # the odd switch inside the progress callbacks.
        self.assertGreater(spins, 10000)

    def test_gain_file_writes_the_gain_and_refuses_what_it_cannot_read(self):
        out = os.path.join(self.dir, "quieter.flac")
        stages = set()
        result = vornahelper.gain_file(self.loud, out, gain_db=-6,
                                       progress=lambda stage, done, total: stages.add(stage))
        self.assertAlmostEqual(result.applied_db, -6)
        self.assertEqual((result.lossless, result.before, result.wanted_db, result.written_peak,
                          result.warnings), (False, None, None, None, []))
        self.assertEqual(stages, {"gaining"})
        before, after = vornahelper.measure_loudness([self.loud, out]).tracks
        self.assertAlmostEqual(after.integrated_lufs - before.integrated_lufs, -6, delta=0.01)

        level = vornahelper.gain_file(self.quiet, in_place=True, normalize=True, target_lufs=-20)
        self.assertAlmostEqual(level.before.integrated_lufs + level.applied_db, -20, delta=1e-9)
        self.assertEqual(level.wanted_db, level.applied_db)
        self.assertTrue(0 < level.written_peak <= 1, level.written_peak)
        self.assertAlmostEqual(vornahelper.measure_loudness([self.quiet]).tracks[0].integrated_lufs,
                               -20, delta=0.02)

        missing = os.path.join(self.dir, "missing.flac")
        with self.assertRaises(vornahelper.GainRefused) as caught:
            vornahelper.gain_file(missing, os.path.join(self.dir, "x.flac"), gain_db=1)
        self.assertIn("missing.flac", str(caught.exception))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "x.flac")))
        with self.assertRaises(ValueError):
            vornahelper.gain_file(self.loud, out, gain_db=1, normalize=True)
        for wrong in ({"gain_db": "3"}, {"gain_db": True}, {"normalize": True, "target_lufs": "-18"}):
            with self.assertRaises(TypeError, msg=wrong):
                vornahelper.gain_file(self.loud, out, **wrong)


if __name__ == "__main__":
    unittest.main()
