// `vorna loudness --tag` writes a person's file all or nothing: in place
// only when every changed byte lies on one page, else by replacing the whole
// file (new inode, same mode and extended attributes); a file it may not or
// cannot write (read-only, full disk, file-size limit) is left byte for byte
// and named; temporaries of dead runs are cleared; and no second, stale
// gain is left in another tag type. `gain --in-place` refuses read-only
// files the same way. The kill test is scripts/checks/tag-kill.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <taglib/apetag.h>
#include <taglib/mpegfile.h>
#include <taglib/relativevolumeframe.h>
#include <taglib/textidentificationframe.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "cli_runner.h"
#include "tagged_fixture.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;

class TagWriteSafety : public AudioDir {
 protected:
  // A tagged FLAC without a PADDING block: any new tag grows the file.
  std::string UnpaddedFlac(const std::string &name) {
    const std::string path = WriteTagged(P(name));
    EXPECT_EQ(std::system(("metaflac --remove --block-type=PADDING --dont-use-padding " + path).c_str()), 0);
    return path;
  }

  std::vector<std::string> Temporaries() const {
    std::vector<std::string> found;
    for (const auto &e : fs::directory_iterator(dir_))
      if (e.path().filename().string().find(".vorna-") != std::string::npos)
        found.push_back(e.path().filename().string());
    return found;
  }
};

ino_t Inode(const std::string &path) {
  struct stat st{};
  stat(path.c_str(), &st);
  return st.st_ino;
}

TEST_F(TagWriteSafety, InPlaceOnlyWhenTheChangeFitsOnOnePage) {
  const std::string padded = WriteTagged(P("padded.flac"));
  const std::string unpadded = UnpaddedFlac("unpadded.flac");
  ASSERT_EQ(chmod(unpadded.c_str(), 0640), 0);
  const bool xattrs = setxattr(unpadded.c_str(), "user.origin", "cd", 2, 0) == 0;
  const ino_t padded_ino = Inode(padded), unpadded_ino = Inode(unpadded);
  const size_t unpadded_size = fs::file_size(unpadded);

  CliOutcome r = RunVorna("loudness --tag " + padded + " " + unpadded);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Inode(padded), padded_ino) << "a tag that fits its padding is written in place";
  EXPECT_NE(Inode(unpadded), unpadded_ino) << "a grown file is replaced, not rewritten inside itself";
  EXPECT_GT(fs::file_size(unpadded), unpadded_size);
  struct stat st{};
  ASSERT_EQ(stat(unpadded.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (xattrs) {
    char value[8] = {};
    EXPECT_EQ(getxattr(unpadded.c_str(), "user.origin", value, sizeof value), 2);
    EXPECT_STREQ(value, "cd");
  }
  EXPECT_EQ(std::system(("flac -s -t " + padded + " " + unpadded).c_str()), 0);

  // The same values again change no byte, and the grown file now has room.
  const std::string padded_bytes = Slurp(padded);
  const ino_t grown_ino = Inode(unpadded);
  r = RunVorna("loudness --tag " + padded + " " + unpadded);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Slurp(padded) == padded_bytes) << "the bytes changed";
  EXPECT_EQ(Inode(unpadded), grown_ino);
  EXPECT_TRUE(Temporaries().empty());

  // Replaced, a file's other names would keep the old tags: refused.
  const std::string linked = UnpaddedFlac("linked.flac");
  ASSERT_EQ(link(linked.c_str(), P("other-name.flac").c_str()), 0);
  const std::string linked_bytes = Slurp(linked);
  r = RunVorna("loudness --tag " + linked);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("'" + linked + "': it has 2 hard links"), std::string::npos) << r.err;
  EXPECT_TRUE(Slurp(linked) == linked_bytes) << "the bytes changed";
}

TEST_F(TagWriteSafety, ReadOnlyFilesAreRefusedEvenForRoot) {
  struct Case {
    const char *command;
    int code;
    const char *says;
  };
  const Case cases[] = {{"loudness --tag", 1, "vorna loudness: cannot tag '"},
                        {"gain --db -1 --in-place", 2, "vorna gain: cannot replace '"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    const std::string path = WriteTagged(P("ro.flac"));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const std::string before = Slurp(path);
    const CliOutcome r = RunVorna(std::string(c.command) + " " + path);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says + path + "': it is read-only (mode 0444)"), std::string::npos) << r.err;
    EXPECT_TRUE(Slurp(path) == before) << "the bytes changed";
    fs::remove(path);
  }
  // Another user's writable-looking file: access(2) decides, not the bits.
  if (geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) return;
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    const std::string path = WriteTagged(P("theirs.flac"));
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    const std::string before = Slurp(path);
    const CliOutcome r = RunVorna(std::string(c.command) + " " + path,
                                  "setpriv --reuid=65534 --regid=65534 --clear-groups");
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find("it is not writable by this user (Permission denied)"), std::string::npos)
        << r.err;
    EXPECT_TRUE(Slurp(path) == before) << "the bytes changed";
    fs::remove(path);
  }
}

// A write that fails part way, at a file-size limit (EFBIG) or on a full
// disk (ENOSPC, a small tmpfs of its own), exits 1 naming the file, which
// keeps every byte; the abandoned copy goes with it.
TEST_F(TagWriteSafety, AFailedWriteLeavesTheFileAsItWas) {
  const std::string path = UnpaddedFlac("song.flac");
  const std::string before = Slurp(path);
  const CliOutcome r = RunVorna("loudness --tag " + path, "ulimit -f " +
                                std::to_string(before.size() / 1024) + ";");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot tag '" + path + "'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_TRUE(Slurp(path) == before) << "the bytes changed";
  EXPECT_TRUE(Temporaries().empty());

  if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "a tmpfs of its own takes root and mount namespaces";
  // Room for the file and half of it again: its new copy cannot fit.
  const std::string out = P("out"), mnt = P("mnt");
  fs::create_directory(out);
  fs::create_directory(mnt);
  const std::string script =
      "mount -t tmpfs -o size=" + std::to_string(before.size() * 3 / 2 / 1024) + "k tmpfs " + mnt +
      " && cp " + path + " " + mnt + "/song.flac && { " VORNA_CLI_PATH " loudness --tag " + mnt +
      "/song.flac 2>" + out + "/err; echo $? >" + out + "/rc; } ; cp " + mnt + "/song.flac " + out +
      "/after; ls -A " + mnt + " >" + out + "/ls";
  ASSERT_EQ(std::system(("unshare -m sh -c '" + script + "'").c_str()), 0);
  EXPECT_EQ(Slurp(out + "/rc"), "1\n") << Slurp(out + "/err");
  EXPECT_NE(Slurp(out + "/err").find("No space left on device"), std::string::npos)
      << Slurp(out + "/err");
  EXPECT_TRUE(Slurp(out + "/after") == before) << "the bytes changed";
  EXPECT_EQ(Slurp(out + "/ls"), "song.flac\n");
}

// The tags a gain writes into its new file (the undo record of MP3's
// lossless gain, IN's tags copied into a re-encoded OUT) are checked byte
// for byte: a limit one byte short of the finished file lets the audio
// through and stops the tag write, which fails the run before anything is
// put in place.
TEST_F(TagWriteSafety, AFailedTagWriteIntoANewFileIsNeverPutInPlace) {
  struct Case {
    const char *in, *flags, *out;  // out "": --in-place
  } const cases[] = {
      {"lossless.mp3", "--in-place", ""},
      {"reencoded.mp3", "--reencode --in-place", ""},
      {"song.flac", "--in-place", ""},
      {"song.wav", "", "out.wav"},
      {"chunked.wav", "", "out.wav"},  // its last write: a chunk of IN's appended
      {"to-flac.wav", "", "out.flac"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    const std::string in = WriteTagged(P(c.in));
    if (std::string(c.in) == "chunked.wav") {
      std::string wav = Slurp(in) + std::string("xtra\4\0\0\0kept", 12);
      const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
      for (int i = 0; i < 4; ++i) wav[4 + i] = static_cast<char>(riff >> (8 * i));
      std::ofstream(in, std::ios::binary) << wav;
    }
    const std::string probe = P(std::string("probe-") + c.in);
    fs::copy_file(in, probe);
    const bool in_place = *c.out == '\0';
    const std::string target = in_place ? in : P(c.out);
    const std::string probe_target = in_place ? probe : P(std::string("probe-") + c.out);
    const std::string args = std::string("gain --db -3 ") + c.flags + " ";
    CliOutcome r = RunVorna(args + probe + (in_place ? "" : " " + probe_target));
    ASSERT_EQ(r.code, 0) << r.err;
    const uintmax_t finished = fs::file_size(probe_target);

    if (!in_place) std::ofstream(target, std::ios::binary) << "an older OUT";
    const std::string in_bytes = Slurp(in), target_bytes = Slurp(target);
    r = RunVorna(args + in + (in_place ? "" : " " + target),
                 "prlimit --fsize=" + std::to_string(finished - 1));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("'" + target + "'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_TRUE(Slurp(in) == in_bytes) << "IN's bytes changed";
    EXPECT_TRUE(Slurp(target) == target_bytes) << "OUT's bytes changed";
    EXPECT_TRUE(Temporaries().empty());
  }
}

// The same on a disk that fills there (ENOSPC): a tmpfs of its own, filled
// until the gain's copy has room for all but the last page of what it
// would come to. The MP3 ends on a page, so its undo record needs a page
// of its own; the FLAC's large picture goes in after its audio.
TEST_F(TagWriteSafety, ADiskThatFillsAtTheTagWriteFailsTheGain) {
  if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "a tmpfs of its own takes root and mount namespaces";
  std::string mp3 = Slurp(Write("plain.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100,
                                Sine(-12, 997, 44100, 2, 2)));
  // An ID3v2 tag of nothing but padding, sized to end the file on a page.
  const size_t padding = 4096 * 2 - (10 + mp3.size()) % 4096;
  std::string id3("ID3\x04\0\0", 6);
  for (int shift = 21; shift >= 0; shift -= 7) id3 += static_cast<char>((padding >> shift) & 0x7f);
  std::ofstream(P("lossless.mp3"), std::ios::binary) << id3 << std::string(padding, '\0') << mp3;
  {
    const std::string flac = WriteTagged(P("pictured.flac"));
    TagLib::FLAC::File file(flac.c_str());
    file.addPicture(FlacPicture({0, "image/png", "", std::string(40000, 'p')}));
    ASSERT_TRUE(file.save());
  }
  const std::string out = P("out"), mnt = P("mnt");
  fs::create_directory(out);
  fs::create_directory(mnt);
  for (const char *name : {"lossless.mp3", "pictured.flac"}) {
    SCOPED_TRACE(name);
    const std::string in = P(name), probe = P(std::string("probe-") + name);
    fs::copy_file(in, probe);
    const CliOutcome r = RunVorna("gain --db -3 --in-place " + probe);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string finished = std::to_string(fs::file_size(probe));
    const std::string before = Slurp(in), at = mnt + "/" + name;
    const std::string script =
        "mount -t tmpfs -o size=4m tmpfs " + mnt + " && cp " + in + " " + at +
        " && bs=$(stat -f -c %S " + mnt + ") && room=$(( (" + finished +
        " + bs - 1) / bs * bs - bs )) && head -c $(( $(stat -f -c %a " + mnt +
        ") * bs - room )) /dev/zero >" + mnt + "/fill 2>/dev/null; { " VORNA_CLI_PATH
        " gain --db -3 --in-place " + at + " 2>" + out + "/err; echo $? >" + out + "/rc; } ; cp " +
        at + " " + out + "/after; ls -A " + mnt + " >" + out + "/ls";
    ASSERT_EQ(std::system(("unshare -m sh -c '" + script + "'").c_str()), 0);
    const std::string err = Slurp(out + "/err");
    EXPECT_EQ(Slurp(out + "/rc"), "1\n") << err;
    EXPECT_NE(err.find("'" + at + "': No space left on device"), std::string::npos) << err;
    EXPECT_TRUE(Slurp(out + "/after") == before) << "the bytes changed";
    EXPECT_EQ(Slurp(out + "/ls"), std::string("fill\n") + name + "\n");
  }
}

// An extended attribute that finds no room in the new file (a tmpfs whose
// inode space, which its attributes share, runs out) fails the gain, as
// any write that finds no room does: the target keeps its bytes and no
// temporary is left. In place, the attribute is the old file's own; into
// OUT, it is IN's, carried.
TEST_F(TagWriteSafety, AnAttributeWithNoRoomFailsTheGain) {
  if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "a tmpfs of its own takes root and mount namespaces";
  const std::string in = Write("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                               Sine(-12, 997, 44100, 1, 2));
  const std::string note(1500, 'n');
  if (setxattr(in.c_str(), "user.note", note.data(), note.size(), 0) != 0)
    GTEST_SKIP() << "no user attributes here";
  struct Case {
    const char *name, *inodes, *args;  // args: after "vorna gain --db -3 "
  } const cases[] = {
      {"in place", "4", "--in-place $m/in.wav"},
      {"into OUT", "3", "$i $m/out.wav"},
  };
  const std::string out = P("out"), mnt = P("mnt");
  fs::create_directory(out);
  fs::create_directory(mnt);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script =
        "m=" + mnt + "; i=" + in + "; mount -t tmpfs -o size=4m,nr_inodes=" + c.inodes +
        " tmpfs $m && if [ " + c.inodes + " = 4 ]; then cp --preserve=xattr $i $m/; fi; { "
        VORNA_CLI_PATH " gain --db -3 " + c.args + " 2>" + out + "/err; echo $? >" + out +
        "/rc; }; cmp -s $i $m/in.wav; echo $? >" + out + "/same; ls -A $m >" + out + "/ls";
    ASSERT_EQ(std::system(("unshare -m sh -c '" + script + "'").c_str()), 0);
    const std::string err = Slurp(out + "/err");
    EXPECT_EQ(Slurp(out + "/rc"), "1\n") << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    if (std::string(c.inodes) == "4") {
      EXPECT_EQ(Slurp(out + "/same"), "0\n") << "the bytes changed";
      EXPECT_EQ(Slurp(out + "/ls"), "in.wav\n");
    } else {
      EXPECT_EQ(Slurp(out + "/ls"), "");
    }
  }
}

TEST_F(TagWriteSafety, TemporariesOfDeadRunsAreRemoved) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);  // a pid that is no process now
  const std::string dead = ".a.flac.vorna-" + std::to_string(child) + "-abc123";
  const std::string live = ".a.flac.vorna-" + std::to_string(getpid()) + "-abc123";
  const std::string other = ".a.flac.vorna-abc123";  // not of the form: not ours to judge
  for (const std::string &name : {dead, live, other}) std::ofstream(P(name)) << "partial";
  const std::string path = WriteTagged(P("a.flac"));
  const CliOutcome r = RunVorna("loudness --tag " + path);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(P(dead)));
  EXPECT_TRUE(fs::exists(P(live)));
  EXPECT_TRUE(fs::exists(P(other)));
}

// On an MP3, a stale gain in the APEv2 tag, under an old spelling of the
// TXXX name, twice, or in an RVA2 frame would each be applied by some
// player: after --tag each holds the new gain, once; the rest stays.
TEST_F(TagWriteSafety, OneGainPerFile) {
  const std::string path = WriteTagged(P("stale.mp3"), -20);
  {
    TagLib::MPEG::File mp3(path.c_str());
    TagLib::ID3v2::Tag *id3 = mp3.ID3v2Tag(true);
    for (const char *name : {"replaygain_track_gain", "REPLAYGAIN_TRACK_GAIN"}) {
      auto *txxx = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::Latin1);
      txxx->setDescription(name);
      txxx->setText("+9.99 dB");
      id3->addFrame(txxx);
    }
    auto *rva2 = new TagLib::ID3v2::RelativeVolumeFrame();
    rva2->setIdentification("track");
    rva2->setVolumeAdjustment(9.99f);
    id3->addFrame(rva2);
    TagLib::APE::Tag *ape = mp3.APETag(true);
    ape->addValue("REPLAYGAIN_TRACK_GAIN", "+9.99 dB");
    ape->addValue("Artist", "Someone Else");
    ASSERT_TRUE(mp3.save(TagLib::MPEG::File::ID3v2 | TagLib::MPEG::File::APE,
                         TagLib::File::StripNone, TagLib::ID3v2::v4));
  }
  const CliOutcome r = RunVorna("loudness --json --tag " + path);
  ASSERT_EQ(r.code, 0) << r.err;
  const size_t at = r.out.find("\"track_gain_db\": ");
  ASSERT_NE(at, std::string::npos);
  char expected[32];
  std::snprintf(expected, sizeof expected, "%.2f dB", std::strtod(r.out.c_str() + at + 17, nullptr));

  TagLib::MPEG::File mp3(path.c_str());
  std::vector<std::string> gains;
  for (TagLib::ID3v2::Frame *f : mp3.ID3v2Tag()->frameList("TXXX")) {
    auto *txxx = static_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(f);
    if (txxx->description().upper() == "REPLAYGAIN_TRACK_GAIN") gains.push_back(Utf8(txxx->fieldList()[1]));
  }
  EXPECT_EQ(gains, std::vector<std::string>{expected});
  const TagLib::ID3v2::FrameList rva2 = mp3.ID3v2Tag()->frameList("RVA2");
  ASSERT_EQ(rva2.size(), 1u);
  EXPECT_NEAR(static_cast<TagLib::ID3v2::RelativeVolumeFrame *>(rva2.front())->volumeAdjustment(),
              std::strtod(expected, nullptr), 0.01);
  TagLib::APE::Tag *ape = mp3.APETag();
  ASSERT_NE(ape, nullptr);
  EXPECT_EQ(Utf8(ape->itemListMap()["REPLAYGAIN_TRACK_GAIN"].toString()), expected);
  EXPECT_EQ(Utf8(ape->itemListMap()["ARTIST"].toString()), "Someone Else");
  EXPECT_EQ(std::system(("lame --quiet --decode " + path + " /dev/null").c_str()), 0);
}

}  // namespace
}  // namespace vorna_test
