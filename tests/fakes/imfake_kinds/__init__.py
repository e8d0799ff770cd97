"""Platform protocols of the fake chat platform (imfake.py): one module per channel kind."""
