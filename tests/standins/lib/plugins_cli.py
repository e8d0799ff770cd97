"""The `plugin` subcommands of the vorrel stand-in, with their state in the temporary HOME.

Installed plugins are folders under ~/.vorrel/plugins/<name> holding
.vorrel-plugin/plugin.json; enable and disable edit the `disabled` array of the
[plugins] table of ~/.vorrel/config.toml; marketplaces are kept in
~/.vorrel/marketplaces.json and their plugins under
~/.vorrel/marketplace-cache/<marketplace>/plugins/<name>. `plugin validate` is
unknown below version 0.2.112, as in older CLIs.
"""
import json
import os
import re
import shutil

import marketplace_git


def vorrel_dir():
    return os.path.join(os.path.expanduser("~"), ".vorrel")


def plugins_dir():
    return os.path.join(vorrel_dir(), "plugins")


def cache_dir():
    return os.path.join(vorrel_dir(), "marketplace-cache")


def config_path():
    return os.path.join(vorrel_dir(), "config.toml")


def read_manifest(folder):
    for rel in (".vorrel-plugin/plugin.json", "plugin.json"):
        try:
            with open(os.path.join(folder, rel), encoding="utf-8") as handle:
                return json.load(handle)
        except (OSError, ValueError):
            continue
    return {}


def read_disabled():
    try:
        with open(config_path(), encoding="utf-8") as handle:
            text = handle.read()
    except OSError:
        return []
    match = re.search(r"^\[plugins\]\s*$(.*?)(?=^\[|\Z)", text, re.M | re.S)
    if not match:
        return []
    array = re.search(r"^disabled\s*=\s*\[(.*?)\]", match.group(1), re.M | re.S)
    return re.findall(r'"([^"]*)"', array.group(1)) if array else []


def write_disabled(names):
    try:
        with open(config_path(), encoding="utf-8") as handle:
            text = handle.read()
    except OSError:
        text = ""
    line = "disabled = [" + ", ".join(json.dumps(n) for n in names) + "]"
    match = re.search(r"^\[plugins\]\s*$(.*?)(?=^\[|\Z)", text, re.M | re.S)
    if match:
        body = match.group(1)
        if re.search(r"^disabled\s*=", body, re.M):
            body = re.sub(r"^disabled\s*=\s*\[.*?\]", line, body, count=1, flags=re.M | re.S)
        else:
            body = "\n" + line + body
        text = text[:match.start(1)] + body + text[match.end(1):]
    else:
        text = (text + ("\n" if text and not text.endswith("\n") else "") +
                "[plugins]\n" + line + "\n")
    os.makedirs(vorrel_dir(), exist_ok=True)
    with open(config_path(), "w", encoding="utf-8") as handle:
        handle.write(text)


def installed():
    out = []
    root = plugins_dir()
    if not os.path.isdir(root):
        return out
    for name in sorted(os.listdir(root)):
        folder = os.path.join(root, name)
        if not os.path.isdir(folder):
            continue
        manifest = read_manifest(folder)
        out.append({"name": manifest.get("name") or name, "version": manifest.get("version", "1.0.0"),
                    "source": manifest.get("source", "local"),
                    "marketplace": manifest.get("marketplace"), "path": folder,
                    "status": "installed"})
    return out


def marketplaces():
    try:
        with open(os.path.join(vorrel_dir(), "marketplaces.json"), encoding="utf-8") as handle:
            return json.load(handle)
    except (OSError, ValueError):
        return []


def save_marketplaces(items):
    os.makedirs(vorrel_dir(), exist_ok=True)
    with open(os.path.join(vorrel_dir(), "marketplaces.json"), "w", encoding="utf-8") as handle:
        json.dump(items, handle)


def offered():
    """Every plugin of the marketplace caches: (marketplace, name, folder)."""
    out = []
    root = cache_dir()
    if not os.path.isdir(root):
        return out
    for market in sorted(os.listdir(root)):
        plugins = os.path.join(root, market, "plugins")
        if not os.path.isdir(plugins):
            continue
        for name in sorted(os.listdir(plugins)):
            out.append((market, name, os.path.join(plugins, name)))
    return out


def find_plugin(name):
    for item in installed():
        if item["name"] == name or os.path.basename(item["path"]) == name:
            return item
    return None


def run(cli):
    words = cli.words[1:]
    sub = words[0] if words else "list"
    if sub == "marketplace":
        return marketplace(cli, words[1:])
    if sub == "list":
        if cli.has("--available"):
            names = {item["name"] for item in installed()}
            items = []
            for market, name, folder in offered():
                manifest = read_manifest(folder)
                items.append({"name": name, "marketplace": market,
                              "description": manifest.get("description", ""),
                              "version": manifest.get("version", "1.0.0"),
                              "status": "installed" if name in names else "available"})
            cli.out_json(items)
            return 0
        items = installed()
        if cli.has("--json"):
            cli.out_json(items)
        else:
            cli.out("\n".join(i["name"] for i in items) or "No plugins installed.")
        return 0
    target = words[1] if len(words) > 1 else None
    if sub == "install":
        if not target:
            cli.err("error: a plugin source is required")
            return 2
        if not cli.has("--trust"):
            cli.err("error: installing a plugin runs its code; pass --trust to confirm")
            return 1
        source = target
        name = source.split("#", 1)[-1] if "#" in source else source
        name = name.split("@", 1)[0].rstrip("/").split("/")[-1]
        if name.endswith(".git"):
            name = name[:-4]
        origin = None
        if os.path.isdir(source):
            origin = source
        else:
            for market, cached, folder in offered():
                if cached == name:
                    origin = folder
                    break
        dest = os.path.join(plugins_dir(), name)
        if os.path.exists(dest):
            cli.err(f"error: plugin {name} is already installed")
            return 1
        if origin:
            shutil.copytree(origin, dest)
        else:
            os.makedirs(os.path.join(dest, ".vorrel-plugin"))
            with open(os.path.join(dest, ".vorrel-plugin", "plugin.json"), "w", encoding="utf-8") as handle:
                json.dump({"name": name, "version": "1.0.0", "source": source}, handle)
        cli.out(f"Installed {name} from {source}.")
        return 0
    if sub in ("enable", "disable"):
        item = find_plugin(target or "")
        if not item:
            cli.err(f"error: plugin {target} is not installed")
            return 1
        disabled = [n for n in read_disabled() if n != item["name"]]
        if sub == "disable":
            disabled.append(item["name"])
        write_disabled(disabled)
        cli.out(f"{sub.capitalize()}d {item['name']}.")
        return 0
    if sub == "uninstall":
        item = find_plugin(target or "")
        if not item:
            cli.err(f"error: plugin {target} is not installed")
            return 1
        if not cli.has("--confirm"):
            cli.err("error: pass --confirm to uninstall")
            return 1
        shutil.rmtree(item["path"])
        write_disabled([n for n in read_disabled() if n != item["name"]])
        cli.out(f"Uninstalled {item['name']}.")
        return 0
    if sub == "update":
        names = [target] if target else [i["name"] for i in installed()]
        cli.out("Updated " + (", ".join(names) or "nothing") + ".")
        return 0
    if sub == "details":
        item = find_plugin(target or "")
        if not item:
            cli.err(f"error: plugin {target} is not installed")
            return 1
        manifest = read_manifest(item["path"])
        cli.out(f"{item['name']} {item['version']}\n{manifest.get('description', 'No description.')}")
        return 0
    if sub == "validate":
        if version_tuple(cli.version()) < (0, 2, 112):
            cli.err("error: unrecognized subcommand 'validate'")
            return 2
        folder = target or os.getcwd()
        manifest = read_manifest(folder) if os.path.isdir(folder) else {}
        if not manifest.get("name"):
            cli.err(f"error: {folder}: plugin.json is missing or has no name")
            return 1
        cli.out("Plugin manifest is valid.")
        return 0
    cli.err(f"error: unrecognized subcommand '{sub}'")
    return 2


def version_tuple(text):
    match = re.search(r"(\d+)\.(\d+)\.(\d+)", text or "")
    return tuple(int(g) for g in match.groups()) if match else (0, 0, 0)


def marketplace(cli, words):
    sub = words[0] if words else "list"
    target = words[1] if len(words) > 1 else None
    items = marketplaces()
    if sub == "list":
        cli.out_json({"sources": items}) if cli.has("--json") else cli.out(
            "\n".join(i["name"] for i in items) or "No marketplaces configured.")
        return 0
    if sub == "add":
        if not target:
            cli.err("error: a marketplace source is required")
            return 2
        name = target.rstrip("/").split("/")[-1]
        if name.endswith(".git"):
            name = name[:-4]
        git = marketplace_git.is_git_source(target)
        entry = {"name": name, "kind": "git" if git else "local"}
        entry["source"] = {"url": target} if git else {"path": target}
        if git and marketplace_git.clone(cli, target, os.path.join(cache_dir(), name)):
            return 1
        items = [i for i in items if i["name"] != name] + [entry]
        save_marketplaces(items)
        # a local marketplace folder's plugins become the cache
        if not git and os.path.isdir(os.path.join(target, "plugins")):
            dest = os.path.join(cache_dir(), name)
            shutil.rmtree(dest, ignore_errors=True)
            shutil.copytree(target, dest)
        cli.out(f"Added marketplace {name}.")
        return 0
    if sub == "remove":
        kept = [i for i in items if target not in (i["name"], (i.get("source") or {}).get("url"),
                                                   (i.get("source") or {}).get("path"))]
        if len(kept) == len(items):
            cli.err(f"error: no marketplace {target}")
            return 1
        for i in items:
            if i not in kept:
                shutil.rmtree(os.path.join(cache_dir(), i["name"]), ignore_errors=True)
        save_marketplaces(kept)
        cli.out(f"Removed marketplace {target}.")
        return 0
    if sub == "update":
        return marketplace_git.update(cli, target, items, cache_dir())
    cli.err(f"error: unrecognized subcommand '{sub}'")
    return 2
