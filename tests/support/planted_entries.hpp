#pragma once
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/temp_dir.hpp"

namespace tamctl_test {

// Every kind of directory entry that a hostile or careless hand can leave
// where the program expects a file or a directory.
enum class Planted { file, directory, symlink, dangling_link, hard_link, fifo, socket };

inline constexpr std::array<Planted, 7> kEveryPlanted = {Planted::file,          Planted::directory, Planted::symlink,
                                                         Planted::dangling_link, Planted::hard_link, Planted::fifo,
                                                         Planted::socket};

inline const char* planted_name(Planted kind) {
  switch (kind) {
    case Planted::file:
      return "file";
    case Planted::directory:
      return "directory";
    case Planted::symlink:
      return "symbolic link";
    case Planted::dangling_link:
      return "dangling link";
    case Planted::hard_link:
      return "hard link";
    case Planted::fifo:
      return "FIFO";
    case Planted::socket:
      return "socket";
  }
  return "?";
}

// A fresh temporary directory with two directories in it:
//   outside/  inner ("inner-outside") and secret ("secret"): what a followed
//             link would reach; it must never change
//   d/        the directory under test, holding only the entry "e":
//     file           a regular file "payload"
//     directory      a directory holding the file inner ("inner")
//     symbolic link  a link to ../outside (so e/inner would be outside/inner)
//     dangling link  a link to "nowhere"
//     hard link      a second name of outside/secret
//     FIFO, socket   a named pipe, a bound Unix socket
class PlantedEntry {
 public:
  explicit PlantedEntry(Planted kind) {
    std::filesystem::create_directory(tmp_ / "outside");
    std::filesystem::create_directory(held());
    write(tmp_ / "outside/inner", "inner-outside");
    write(tmp_ / "outside/secret", "secret");
    const std::string e = entry();
    switch (kind) {
      case Planted::file:
        write(e, "payload");
        break;
      case Planted::directory:
        std::filesystem::create_directory(e);
        write(e + "/inner", "inner");
        break;
      case Planted::symlink:
        std::filesystem::create_directory_symlink("../outside", e);
        break;
      case Planted::dangling_link:
        std::filesystem::create_symlink("nowhere", e);
        break;
      case Planted::hard_link:
        std::filesystem::create_hard_link(tmp_ / "outside/secret", e);
        break;
      case Planted::fifo:
        if (::mkfifo(e.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        break;
      case Planted::socket:
        bind_socket(e);
        break;
    }
  }

  [[nodiscard]] const TempDir& tmp() const { return tmp_; }
  [[nodiscard]] std::string held() const { return tmp_ / "d"; }
  [[nodiscard]] std::string entry() const { return tmp_ / "d/e"; }

  // The names and contents in outside/, to prove that nothing followed a link.
  [[nodiscard]] std::string outside() const {
    std::string shown;
    for (const auto* name : {"inner", "secret"})
      shown += std::string(name) + "=" + read_text(tmp_ / ("outside/" + std::string(name))) + " ";
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& each : std::filesystem::directory_iterator(tmp_ / "outside")) ++count;
    return shown + std::to_string(count) + " entries";
  }

  // What the entry at `relative` beneath d/ is now, without following a link.
  [[nodiscard]] std::string kind_of(const std::string& relative) const {
    struct stat st;
    if (::lstat((held() + "/" + relative).c_str(), &st) != 0) return "absent";
    if (S_ISREG(st.st_mode)) return st.st_nlink > 1 ? "Hardlink" : "File";
    if (S_ISDIR(st.st_mode)) return "Dir";
    if (S_ISLNK(st.st_mode)) return "Link";
    return "Special";
  }

 private:
  static void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  static void bind_socket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) throw std::runtime_error("socket failed");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    if (bound != 0) throw std::runtime_error("bind failed");
  }

  TempDir tmp_;
};

}  // namespace tamctl_test
