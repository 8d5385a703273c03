// The general error kinds and their one text rendering each. These texts reach files and screens,
// so every error renders through text() (what() returns the same).
//
//   StateError     "Bad state: <message>"
//   ArgumentError  "Invalid argument(s) (<name>): <message>", or with a value
//                  "Invalid argument (<name>): <message>: <value>", or without a name
//                  "Invalid argument(s): <message>"
//   RangeError     "RangeError (<name>): <message>: Not in inclusive range <a>..<b>: <value>"
//                  (an ArgumentError, so argument-error handlers see it too)
//   FormatError    "FormatException: <message>"
//   TimeoutError   "TimeoutException after <h:mm:ss.uuuuuu>: <message>" or "TimeoutException:
//   <message>"
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "core/event_loop.h"

namespace sm {

class Error : public std::exception {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class StateError : public Error {
 public:
  explicit StateError(std::string message);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

class ArgumentError : public Error {
 public:
  ArgumentError(std::string name, std::string message);
  // A rendered value is appended after the message; strings are given already quoted.
  static ArgumentError withValue(std::string name, std::string message, std::string renderedValue);
  // An argument error that names no argument.
  explicit ArgumentError(std::string message);
  static ArgumentError unnamed(std::string message) { return ArgumentError(std::move(message)); }
  const std::string& name() const { return name_; }
  const std::string& message() const { return message_; }

 protected:
  ArgumentError(std::string name, std::string message, std::string text, int);

 private:
  std::string name_;
  std::string message_;
};

class RangeError : public ArgumentError {
 public:
  // A value outside the inclusive range start..end.
  static RangeError range(long long value, long long start, long long end, std::string name,
                          std::string message = "Invalid value");

 private:
  using ArgumentError::ArgumentError;
};

class FormatError : public Error {
 public:
  explicit FormatError(std::string message);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

class TimeoutError : public Error {
 public:
  explicit TimeoutError(std::string message, std::optional<Micros> duration = std::nullopt);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Renders a duration as h:mm:ss.uuuuuu.
std::string formatDurationClock(Micros duration);

// The text of any thrown value: Error::text(), std::exception::what(), or a fixed fallback.
std::string errorText(const std::exception_ptr& error);

// Quotes a string value for an argument error: "value".
std::string quotedValue(const std::string& value);

}  // namespace sm
