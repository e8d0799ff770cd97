"""Git-backed marketplaces of the vorrel stand-in, done with the real git.

A marketplace added from a git source (a URL, "git@host:..." or a local folder
holding a repository) is cloned into ~/.vorrel/marketplace-cache/<name>;
`plugin marketplace update [<name>]` pulls every clone it names (all of them
without a name), so a commit in the source shows up in the offered plugins.
"""
import os
import shutil
import subprocess


def is_git_source(target):
    if "://" in target or target.startswith("git@") or target.endswith(".git"):
        return True
    return os.path.isdir(os.path.join(target, ".git"))


def _git(args):
    """Runs git; returns (ok, text of its failure)."""
    try:
        done = subprocess.run(["git", *args], capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired) as exc:
        return False, str(exc)
    return done.returncode == 0, (done.stderr or done.stdout).strip()


def clone(cli, target, dest):
    """Clones TARGET into DEST (replacing what was there); 0 or the exit code."""
    if os.path.isdir(dest):
        shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    ok, text = _git(["clone", "--quiet", "--", target, dest])
    if not ok:
        cli.err(f"error: cannot clone {target}: {text}")
        return 1
    return 0


def update(cli, target, items, cache_dir):
    """`plugin marketplace update [<target>]`: pulls the named clone or all of them."""
    chosen = [i for i in items if target in (None, i["name"])]
    if target is not None and not chosen:
        cli.err(f"error: no marketplace {target}")
        return 1
    for item in chosen:
        dest = os.path.join(cache_dir, item["name"])
        if not os.path.isdir(os.path.join(dest, ".git")):
            continue
        ok, text = _git(["-C", dest, "pull", "--quiet", "--ff-only"])
        if not ok:
            cli.err(f"error: cannot update marketplace {item['name']}: {text}")
            return 1
    cli.out("Updated " + (target or "all marketplaces") + ".")
    return 0
