#include "remote_im/channels/markup.hpp"

namespace vorrel::remote_im::channels::markup {

namespace {

void slack_char(std::string& out, char c) {
  if (c == '&')
    out += "&amp;";
  else if (c == '<')
    out += "&lt;";
  else if (c == '>')
    out += "&gt;";
  else
    out.push_back(c);
}

}  // namespace

Dialect dialect_of(std::string_view kind) {
  if (kind == "telegram") return Dialect::TelegramLegacy;
  if (kind == "slack") return Dialect::SlackMrkdwn;
  if (kind == "discord" || kind == "feishu" || kind == "lark") return Dialect::Markdown;
  return Dialect::Plain;
}

std::string render(Dialect dialect, std::string_view text) {
  if (dialect == Dialect::Markdown) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  bool block = false, span = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (text.substr(i).starts_with("```") && !span) {
      block = !block;
      out += "```";
      i += 2;
      continue;
    }
    if (c == '`' && !block) {
      span = !span;
      out.push_back(c);
      continue;
    }
    if (block || span) {
      if (dialect == Dialect::SlackMrkdwn)
        slack_char(out, c);
      else
        out.push_back(c);
      continue;
    }
    if (text.substr(i).starts_with("**")) {
      if (dialect != Dialect::Plain) out.push_back('*');
      ++i;
      continue;
    }
    switch (dialect) {
      case Dialect::TelegramLegacy:
        if (c == '*' || c == '_' || c == '[') out.push_back('\\');
        out.push_back(c);
        break;
      case Dialect::SlackMrkdwn:
        slack_char(out, c);
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string for_channel(std::string_view kind, std::string_view text) {
  return render(dialect_of(kind), text);
}

}  // namespace vorrel::remote_im::channels::markup
