// A file taking another's place keeps its mode, and its owner and group where this user may
// set them; a set-id bit whose owner or group could not carry over is dropped, as cp -p does.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/FileLikeness.h"
#include "tests/support/TempDir.h"

namespace marvok {
namespace {

constexpr uid_t Nobody = 65534;
constexpr gid_t Users = 100;   // a second group of the child's

struct stat Like(uid_t uid, gid_t gid, mode_t mode) {
  struct stat like {};
  like.st_uid = uid;
  like.st_gid = gid;
  like.st_mode = S_IFREG | mode;
  return like;
}

// Made by `uid` (a child that becomes that user, in its own group and Users), given the
// likeness of `like`.
struct stat MadeBy(uid_t uid, const std::string& path, const struct stat& like) {
  const pid_t child = ::fork();
  if (child == 0) {
    const gid_t groups[] = {gid_t(uid), Users};
    if (::setgroups(2, groups) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    try {
      TakeLikeness(fd, like);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat made {};
  EXPECT_EQ(::stat(path.c_str(), &made), 0);
  return made;
}

TEST(FileLikeness, WhatThisUserMaySetIsSetAndASetIdBitWithoutItsOwnerIsDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files as other users";
  test::TempDir dir;
  ::chmod(dir.Path().c_str(), 0777);
  struct Case {
    const char* Label;
    uid_t By;
    struct stat Like;
    uid_t Uid;
    gid_t Gid;
    mode_t Mode;
  };
  const Case cases[] = {
      {"root gives it away", 0, Like(Nobody, Nobody, 06750), Nobody, Nobody, 06750},
      {"another owner, the same group", Nobody, Like(0, Nobody, 06750), Nobody, Nobody, 02750},
      {"another owner, a group of this user's", Nobody, Like(0, Users, 06750), Nobody, Users, 02750},
      {"another owner and group", Nobody, Like(0, 0, 06750), Nobody, Nobody, 00750},
      {"its own", Nobody, Like(Nobody, Nobody, 0604), Nobody, Nobody, 0604},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    const struct stat made = MadeBy(c.By, dir.File(std::to_string(n++)).string(), c.Like);
    EXPECT_EQ(made.st_uid, c.Uid);
    EXPECT_EQ(made.st_gid, c.Gid);
    EXPECT_EQ(made.st_mode & 07777, c.Mode);
  }
}

}  // namespace
}  // namespace marvok
