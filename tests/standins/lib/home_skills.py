"""The skills the CLI finds in its home, as `inspect --json` reports them.

The CLI reads every `<home>/skills/<folder>/SKILL.md` (or `skill.md`); the front matter between
the leading `---` lines names the skill and describes it. A folder without such a file, or a
hidden one, is no skill.
"""

import os

FILES = ("SKILL.md", "skill.md")


def front_matter(text):
    lines = text.splitlines()
    if not lines or lines[0].strip() != "---":
        return {}
    out = {}
    for line in lines[1:]:
        if line.strip() == "---":
            break
        key, sep, value = line.partition(":")
        if sep:
            out[key.strip()] = value.strip().strip("\"'")
    return out


def home_skills(home):
    root = os.path.join(home, "skills")
    try:
        folders = sorted(os.listdir(root))
    except OSError:
        return []
    skills = []
    for folder in folders:
        if folder.startswith("."):
            continue
        path = next((os.path.join(root, folder, f) for f in FILES
                     if os.path.isfile(os.path.join(root, folder, f))), None)
        if path is None:
            continue
        with open(path, encoding="utf-8", errors="replace") as handle:
            meta = front_matter(handle.read(64 * 1024))
        invocable = meta.get("user-invocable", meta.get("user_invocable", "true")).lower() != "false"
        skills.append({"name": meta.get("name") or folder, "description": meta.get("description", ""),
                       "source": "user", "path": path, "userInvocable": invocable})
    return skills
