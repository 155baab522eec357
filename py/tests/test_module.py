import inspect

import revazuv
from revazuv import _revazuv


def test_version_and_reexport():
    assert revazuv.__version__ == "0.3.15"
    assert _revazuv.__version__ == "0.3.15"
    assert _revazuv.__name__ == "revazuv._revazuv"


def test_module_documentation():
    assert _revazuv.__doc__ == (
        "The compiled extension module (`revazuv._revazuv`); re-exported by the\n"
        "`revazuv` Python package's `__init__`."
    )


def test_panic_exception_is_not_a_module_attribute():
    for name, value in vars(_revazuv).items():
        if inspect.isclass(value):
            assert not issubclass(value, BaseException) or issubclass(value, Exception), name
