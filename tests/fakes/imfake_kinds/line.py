"""The LINE Messaging API's push call: POST /v2/bot/message/push.

config: {"token": "..."}: another Bearer token gets 401 {"message": "Authentication failed..."}.
The webhook side is the application's own listener: a test signs a body with the channel secret
and posts it there itself.
"""


def setup(fake, config):
    fake.state["line"].update(token=config.get("token"))


def http(fake, req):
    if req["path"] != "/v2/bot/message/push":
        return None
    token = fake.state["line"].get("token")
    if token and req["headers"].get("authorization") != "Bearer " + token:
        return {"status": 401, "json": {"message": "Authentication failed. Confirm that the access token in the "
                                                   "authorization header is valid."}}
    return {"json": {"sentMessages": [{"id": "1", "quoteToken": "q"}]}}
