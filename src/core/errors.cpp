/*
 * Builds the full text of each error kind once, at construction, and hands it to the Error base,
 * while the bare message and name stay available beside it. Errors that show a value compose their
 * text in a static factory first. errorText() goes the other way and turns a caught exception of
 * whatever type back into text.
 */
#include "core/errors.h"

#include <cstdio>

namespace sm {

// The base is initialized before message_, so the text is composed while message still has its
// content; the other constructors rely on the same order.
StateError::StateError(std::string message)
    : Error("Bad state: " + message), message_(std::move(message)) {}

ArgumentError::ArgumentError(std::string name, std::string message)
    : Error("Invalid argument(s) (" + name + "): " + message),
      name_(std::move(name)),
      message_(std::move(message)) {}

// Takes text as the finished rendering; the unused int only sets this overload apart.
ArgumentError::ArgumentError(std::string name, std::string message, std::string text, int)
    : Error(std::move(text)), name_(std::move(name)), message_(std::move(message)) {}

ArgumentError ArgumentError::withValue(std::string name, std::string message,
                                       std::string renderedValue) {
  std::string text = "Invalid argument (" + name + "): " + message + ": " + renderedValue;
  return ArgumentError(std::move(name), std::move(message), std::move(text), 0);
}

ArgumentError::ArgumentError(std::string message)
    : Error("Invalid argument(s): " + message), message_(std::move(message)) {}

// Does not test value itself; the caller has found it out of range. range(12, 0, 10, "index")
// reads "RangeError (index): Invalid value: Not in inclusive range 0..10: 12".
RangeError RangeError::range(long long value, long long start, long long end, std::string name,
                             std::string message) {
  std::string text = "RangeError (" + name + "): " + message + ": Not in inclusive range " +
                     std::to_string(start) + ".." + std::to_string(end) + ": " +
                     std::to_string(value);
  return RangeError(std::move(name), std::move(message), std::move(text), 0);
}

FormatError::FormatError(std::string message)
    : Error("FormatException: " + message), message_(std::move(message)) {}

namespace {
std::string timeoutText(const std::string& message, const std::optional<Micros>& duration) {
  if (!duration) return "TimeoutException: " + message;
  return "TimeoutException after " + formatDurationClock(*duration) + ": " + message;
}
}  // namespace

TimeoutError::TimeoutError(std::string message, std::optional<Micros> duration)
    : Error(timeoutText(message, duration)), message_(std::move(message)) {}

std::string formatDurationClock(Micros duration) {
  long long total = duration.count();
  const bool negative = total < 0;
  // The sign is taken off first because % keeps the sign of a negative dividend, which would show
  // up in every field. Hours are not wrapped: 3723000045 gives 1:02:03.000045, and -1500000 gives
  // -0:00:01.500000.
  if (negative) total = -total;
  const long long micros = total % 1000000;
  const long long seconds = (total / 1000000) % 60;
  const long long minutes = (total / 60000000) % 60;
  const long long hours = total / 3600000000LL;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s%lld:%02lld:%02lld.%06lld", negative ? "-" : "", hours,
                minutes, seconds, micros);
  return buffer;
}

std::string errorText(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so it is answered here.
  if (!error) return "Unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.text();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

std::string quotedValue(const std::string& value) {
  return "\"" + value + "\"";
}

}  // namespace sm
