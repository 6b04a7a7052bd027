// A templating-engine UI that prints nothing: the template processor renders
// silently.
//
//   auto ui = std::make_shared<yamlprocessor::NoopUI>();
//   ui->DebugWriter() << "dropped";
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "qiz/workspace/loader.h"

namespace yamlprocessor {

// Discards every byte and never fails.
class noopWriter final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class NoopUI final : public qiz::workspace::UI {
 public:
  NoopUI() : stream_(&writer_) {}
  std::ostream& DebugWriter() override { return stream_; }
  void Debugf(const std::string&) override {}
  void Printf(const std::string&) override {}
  void Warnf(const std::string&) override {}
  bool DebugEnabled() const override { return false; }

 private:
  noopWriter writer_;
  std::ostream stream_;
};

}  // namespace yamlprocessor
