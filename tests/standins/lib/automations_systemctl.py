"""Built-in of the `systemctl` stand-in: every call succeeds unless a configured
rule (section "systemctl" of the configuration) gives an exit status, error text
or delay for its arguments. Nothing is started or enabled."""
import standin_common as common


def systemctl_builtin(args, config, transcript):
    return 0


def main():
    return common.run_simple_standin("systemctl", systemctl_builtin)
