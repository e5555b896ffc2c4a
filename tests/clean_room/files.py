# The installed package's file side on the music in argv[1] (a folder of
# copies it may write): measures each file, writes ReplayGain tags into
# them, then scans the folder into a new library, which measures nothing
# if the tags were written. Prints one line: the loudness of each file,
# rounded to whole LUFS, and the counts.
import os
import sys

import vornahelper

folder = sys.argv[1]
paths = sorted(os.path.join(folder, name) for name in os.listdir(folder))
report = vornahelper.measure_loudness(paths)
errors = [f"{t.path}: {t.error}" for t in report.tracks if t.error is not None]
if errors:
    sys.exit("files.py: " + "; ".join(errors))
failed = vornahelper.write_replaygain_tags(report.replaygain_tags())
if failed:
    sys.exit(f"files.py: not tagged: {failed}")
counts = vornahelper.scan(os.path.join(folder, os.pardir, "library.db"), [folder], loudness=True)
lufs = " ".join(str(round(t.integrated_lufs)) for t in report.tracks)
print(f"{lufs} LUFS, {len(paths)} tagged, {counts.added} added, {counts.measured} measured")
