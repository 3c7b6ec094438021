// A small JSON writer: objects, arrays, strings, numbers, booleans, written
// with two-space indentation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xpshost {

class JsonWriter {
public:
    JsonWriter& BeginObject() { return Open('{'); }
    JsonWriter& EndObject() { return Close('}'); }
    JsonWriter& BeginArray() { return Open('['); }
    JsonWriter& EndArray() { return Close(']'); }
    // The key of the next value in an object.
    JsonWriter& Key(std::string_view key);
    // UTF-8 text; quotes, backslashes and control characters escaped.
    JsonWriter& String(std::string_view utf8);
    JsonWriter& Number(int64_t value);
    JsonWriter& Number(double value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    // The document, ended by a line end once the outermost value is closed.
    const std::string& text() const { return out_; }

private:
    JsonWriter& Open(char bracket);
    JsonWriter& Close(char bracket);
    void BeforeValue();
    void NewLine();

    std::string out_;
    std::vector<bool> hasItems_;  // per open bracket
    bool afterKey_ = false;
};

}  // namespace xpshost
