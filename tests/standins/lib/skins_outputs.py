"""Rule outputs the wallpaper sources need: binary files and symbolic links.

`filesBase64` maps a path to the base64 text of its bytes; `links` maps a
link's path to its target. Both take the rule's substitutions (`${cwd}` and
the like) in paths and targets, and make missing parent folders.
"""
import base64
import os


def write_extra_outputs(rule, fill):
    for path, content in (rule.get("filesBase64") or {}).items():
        path = fill(path)
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "wb") as handle:
            handle.write(base64.b64decode(content))
    for path, target in (rule.get("links") or {}).items():
        path = fill(path)
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        if os.path.lexists(path):
            os.remove(path)
        os.symlink(fill(target), path)
