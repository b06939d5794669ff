import pytest


@pytest.fixture(scope="session")
def builtins_built(native):
    """builtins_built(*names): True when every named builtin has its body in this build (a body
    not built yet answers with an "is not built yet" diagnostic)."""
    minimum = {}
    for record in native.list_builtin_functions():
        minimum[record["name"]] = sum(1 for p in record["parameters"] if p.get("required", True))

    def check(*names):
        for name in names:
            probe = f"{name}({', '.join(['null'] * minimum[name])})"
            out = native.eval_zux_detailed(probe)
            if any("is not built yet" in d["message"] for d in out["diagnostics"]):
                return False
        return True

    return check
