"""Feishu/Lark open platform: tenant tokens (a fresh one per request: t-1, t-2, ...) and the IM
message API (every message accepted). Refusals are queued by the tests through /__im/respond."""


def setup(fake, config):
    fake.state["feishu"] = {"tokens": 0}


def http(fake, req):
    path = req["path"]
    if path == "/open-apis/auth/v3/tenant_access_token/internal":
        with fake.changed:
            fake.state["feishu"]["tokens"] += 1
            n = fake.state["feishu"]["tokens"]
        return {"json": {"code": 0, "tenant_access_token": f"t-{n}"}}
    if path.startswith("/open-apis/im/v1/messages"):
        return {"json": {"code": 0, "data": {"message_id": "om_sent"}}}
    return None
