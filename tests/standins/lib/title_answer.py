"""How the stand-in answers a headless request to title a chat.

The real CLI, asked in `-p` mode to name a conversation, answers a few words about the user's
message and nothing else. The stand-in does the same: it finds the user message after the
request's last "User message:" style label (a line ending in a colon), keeps its first words,
and answers them as a title, so that chats started with different messages get different titles.
"""

import re

# The first line of the title requests, in the languages the app writes them in.
_REQUEST_MARKERS = (
    "write a short session title",
    "придумай короткое название сессии",
    "为下面这条用户消息起一个简短会话标题",
    "為下面這則使用者訊息起一個簡短對話標題",
)

MAX_WORDS = 6
MAX_CHARS = 40


def is_title_request(prompt):
    head = prompt.strip().splitlines()[0].lower() if prompt.strip() else ""
    return any(head.startswith(marker) for marker in _REQUEST_MARKERS)


def user_message(prompt):
    """The text after the request's last label line ("User message:", "用户消息：")."""
    lines = prompt.splitlines()
    for index in range(len(lines) - 1, -1, -1):
        if re.search(r"[:：]\s*$", lines[index]) and index + 1 < len(lines):
            return "\n".join(lines[index + 1:]).strip()
    return prompt.strip()


def title_for(prompt):
    """A short title for the user message of a title request."""
    message = user_message(prompt)
    first = next((line for line in message.splitlines() if line.strip()), "")
    words = re.findall(r"[^\s]+", first)[:MAX_WORDS]
    title = " ".join(words).strip(" .,;:!?\"'`“”‘’()[]")
    if len(title) > MAX_CHARS:
        title = title[:MAX_CHARS].rstrip()
    if not title:
        return "New conversation"
    return title[0].upper() + title[1:]
