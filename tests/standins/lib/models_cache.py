"""The CLI's cache of the models its account may use, written into its home when it starts.

The app builds its model pickers from `<home>/models_cache.json`: `models` maps each model id
to its `info` (display name, reasoning efforts, context window), beside `origin` and
`fetched_at`. The stand-in writes the scenario's models once; a cache already there (a test's
own, or one from an earlier start) is left as it is.
"""

import json
import os
import time

EFFORTS = [
    {"id": "low", "label": "Low Effort", "description": "Quick, fast implementations"},
    {"id": "medium", "label": "Medium Effort", "description": "Balanced effort with standard implementation and testing"},
    {"id": "high", "label": "High Effort", "description": "Higher implementation quality with extensive reasoning"},
    {"id": "xhigh", "label": "Extra High Effort", "description": "Highest effort and reasoning level", "default": True},
]


def cache_document(models):
    entries = {}
    for model in models:
        model = model if isinstance(model, dict) else {"modelId": str(model)}
        model_id = model.get("modelId")
        if not model_id:
            continue
        info = {"name": model.get("name", model_id), "reasoning_efforts": model.get("efforts", EFFORTS)}
        if "contextTokens" in model:
            info["context_window"] = model["contextTokens"]
        entries[model_id] = {"info": info}
    return {"models": entries, "origin": "remote",
            "fetched_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}


def write_once(home, models):
    path = os.path.join(home, "models_cache.json")
    if os.path.exists(path):
        return
    try:
        os.makedirs(home, exist_ok=True)
        temporary = f"{path}.{os.getpid()}.tmp"
        with open(temporary, "w", encoding="utf-8") as handle:
            json.dump(cache_document(models), handle, indent=2)
        os.replace(temporary, path)
    except OSError:
        pass
