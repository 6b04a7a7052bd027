// Drives the package-management codecs for the oracle test.
//   wire_tool roundtrip   frames on stdin: u32 name length, name, u32 length, bytes;
//                         per frame on stdout: u8 status (0 ok), u32 length, the
//                         re-encoding or the error text.
//   wire_tool descriptor PATH   the compressed descriptor of a schema file.
//   wire_tool names              the registered message names, one a line.
#include <cstdio>
#include <iostream>
#include <string>

#include "packaging/registry.h"

namespace {

bool ReadExact(std::string& out, size_t n) {
  out.resize(n);
  return n == 0 || std::fread(out.data(), 1, n, stdin) == n;
}

bool ReadFrame(std::string& out) {
  unsigned char len[4];
  if (std::fread(len, 1, 4, stdin) != 4) return false;
  return ReadExact(out, len[0] | len[1] << 8 | len[2] << 16 | static_cast<size_t>(len[3]) << 24);
}

void WriteFrame(uint8_t status, const std::string& s) {
  uint32_t n = static_cast<uint32_t>(s.size());
  unsigned char head[5] = {status, static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                           static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
  std::fwrite(head, 1, 5, stdout);
  std::fwrite(s.data(), 1, s.size(), stdout);
}

int Roundtrip() {
  std::string name, bytes;
  while (ReadFrame(name) && ReadFrame(bytes)) {
    const packaging::pb::MessageType* t = packaging::pb::FindMessage(name);
    if (t == nullptr || t->map_entry) {
      WriteFrame(1, "unknown message " + name);
      continue;
    }
    void* m = t->make();
    base::Error err = t->unmarshal(m, packaging::pb::Bytes(bytes));
    if (!err.ok()) {
      WriteFrame(1, err.Message());
    } else {
      base::Result<std::string> out = t->marshal(m);
      if (out.ok()) {
        WriteFrame(0, *out);
      } else {
        WriteFrame(1, out.error().Message());
      }
    }
    t->destroy(m);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "roundtrip") return Roundtrip();
  if (cmd == "names") {
    for (const packaging::pb::MessageType* t : packaging::pb::Messages()) {
      std::cout << t->name << (t->map_entry ? " map" : "") << "\n";
    }
    return 0;
  }
  if (cmd == "descriptor" && argc == 3) {
    const packaging::pb::FileDescriptor* f = packaging::pb::FindFile(argv[2]);
    if (f == nullptr) {
      std::cerr << "wire_tool: no schema file " << argv[2] << "\n";
      return 1;
    }
    std::fwrite(f->gz.data(), 1, f->gz.size(), stdout);
    return 0;
  }
  std::cerr << "usage: wire_tool roundtrip | names | descriptor PATH\n";
  return 1;
}
