// Captures the default logger's lines ("level message") for the lifetime of the object.
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>

namespace kh_test {

class Mitschnitt {
 public:
  Mitschnitt() : vorher_(spdlog::default_logger()) {
    auto senke = std::make_shared<spdlog::sinks::ostream_sink_mt>(text_);
    auto logger = std::make_shared<spdlog::logger>("kh_mitschnitt", senke);
    logger->set_pattern("%l %v");
    spdlog::set_default_logger(logger);
  }
  ~Mitschnitt() {
    spdlog::set_default_logger(vorher_);
    spdlog::drop("kh_mitschnitt");
  }
  Mitschnitt(const Mitschnitt&) = delete;
  Mitschnitt& operator=(const Mitschnitt&) = delete;

  // Everything logged so far; clears the capture.
  std::string nehmen() {
    std::string t = text_.str();
    text_.str("");
    return t;
  }

 private:
  std::shared_ptr<spdlog::logger> vorher_;
  std::ostringstream text_;
};

}  // namespace kh_test
