/* flosk._flosk: the C interface of include/flosk.h for the Python module flosk, which
   wraps these calls in its own names and exceptions. The library works without the GIL;
   it is taken back only to grow a result or to call a Python file object.

   restore(buffer) -> (status, bytes, report)
   pack(buffer, threads, no_check) -> (status, bytes, report)
   restore_stream(source, sink) -> (status, report, read errno, write errno)
   pack_stream(source, sink, threads, no_check) -> (status, report, read errno, write errno)
   version() -> str

   A source or sink is a file descriptor (read and written here without the GIL) or an
   object with read(n) or write(bytes). An exception that such an object raises is raised
   again when the call returns; an errno is that of a failed read or write on a
   descriptor, 0 otherwise. report is a dict of flosk_report's fields. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <errno.h>
#include <flosk.h>
#include <string.h>
#include <unistd.h>

static PyObject *report_dict(const flosk_report *r) {
    return Py_BuildValue("{s:K,s:K,s:K,s:I,s:z,s:I,s:I,s:K,s:i,s:i,s:i,s:i}",
                         "restored", (unsigned long long)r->restored,
                         "consumed", (unsigned long long)r->consumed,
                         "damage_byte", (unsigned long long)r->damage_byte,
                         "damage_bit", r->damage_bit, "reason", r->reason,
                         "streams", r->streams, "checked", r->checked,
                         "trailing", (unsigned long long)r->trailing, "padding", r->padding,
                         "damage", (int)r->damage, "bad_code", r->bad_code,
                         "next_entry", r->next_entry);
}

/* The result of restore or pack, built in a bytes object that only this call knows of, so
   its buffer is written without the GIL; the GIL is taken back only to grow it. */
typedef struct {
    PyObject *bytes;
    size_t size;
    size_t capacity;
    PyThreadState *thread; /* the GIL's state while the library works */
    int no_memory;
} Result;

static int result_write(void *ctx, const void *data, size_t n) {
    Result *r = ctx;
    if (n > r->capacity - r->size) {
        size_t want = r->capacity * 2;
        if (want < r->size + n) want = r->size + n;
        if (want > (size_t)PY_SSIZE_T_MAX) {
            r->no_memory = 1;
            return -1;
        }
        PyEval_RestoreThread(r->thread);
        int failed = _PyBytes_Resize(&r->bytes, (Py_ssize_t)want);
        if (failed) PyErr_Clear();
        r->thread = PyEval_SaveThread();
        if (failed) {
            r->no_memory = 1;
            return -1;
        }
        r->capacity = want;
    }
    memcpy(PyBytes_AS_STRING(r->bytes) + r->size, data, n);
    r->size += n;
    return 0;
}

static PyObject *finish_result(Result *r, flosk_status status, const flosk_report *report) {
    if (r->no_memory || (r->bytes != NULL && _PyBytes_Resize(&r->bytes, (Py_ssize_t)r->size))) {
        Py_XDECREF(r->bytes);
        return PyErr_NoMemory();
    }
    PyObject *dict = report_dict(report);
    if (dict == NULL) {
        Py_DECREF(r->bytes);
        return NULL;
    }
    return Py_BuildValue("(iNN)", (int)status, r->bytes, dict);
}

static int start_result(Result *r, size_t guess) {
    r->size = 0;
    r->capacity = guess > 0 ? guess : 1;
    r->no_memory = 0;
    r->bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)r->capacity);
    return r->bytes != NULL;
}

static PyObject *py_restore(PyObject *self, PyObject *args) {
    (void)self;
    Py_buffer in;
    if (!PyArg_ParseTuple(args, "y*", &in)) return NULL;
    Result r;
    /* Restored bytes are usually a few times the packed ones. */
    size_t guess = (size_t)in.len < PY_SSIZE_T_MAX / 4 ? (size_t)in.len * 4 + 4096 : (size_t)in.len;
    if (!start_result(&r, guess)) {
        PyBuffer_Release(&in);
        return NULL;
    }
    flosk_report report;
    r.thread = PyEval_SaveThread();
    flosk_status status = flosk_restore(in.buf, (size_t)in.len, result_write, &r, &report);
    PyEval_RestoreThread(r.thread);
    PyBuffer_Release(&in);
    return finish_result(&r, status, &report);
}

static PyObject *py_pack(PyObject *self, PyObject *args) {
    (void)self;
    Py_buffer in;
    flosk_pack_options options;
    if (!PyArg_ParseTuple(args, "y*ii", &in, &options.threads, &options.no_check)) return NULL;
    Result r;
    if (!start_result(&r, (size_t)in.len / 2 + 4096)) {
        PyBuffer_Release(&in);
        return NULL;
    }
    flosk_report report;
    r.thread = PyEval_SaveThread();
    flosk_status status = flosk_pack(in.buf, (size_t)in.len, &options, result_write, &r, &report);
    PyEval_RestoreThread(r.thread);
    PyBuffer_Release(&in);
    return finish_result(&r, status, &report);
}

/* A source or sink: a descriptor, or a Python object called with the GIL taken back. */
typedef struct {
    int fd;           /* -1: OBJECT instead */
    PyObject *object;
    PyThreadState **thread;
    int error;        /* errno of a failed read or write on fd */
    PyObject *raised[3]; /* what the object raised first (type, value, traceback), to raise again */
} Stream;

static int stream_from(Stream *s, PyObject *o, PyThreadState **thread) {
    s->fd = -1;
    s->object = NULL;
    s->thread = thread;
    s->error = 0;
    s->raised[0] = s->raised[1] = s->raised[2] = NULL;
    if (PyLong_Check(o)) {
        s->fd = (int)PyLong_AsLong(o);
        return !(s->fd == -1 && PyErr_Occurred());
    }
    s->object = o;
    return 1;
}

static void keep_raised(Stream *s) {
    if (s->raised[0] == NULL) PyErr_Fetch(&s->raised[0], &s->raised[1], &s->raised[2]);
    else PyErr_Clear();
}

static void drop_raised(Stream *s) {
    Py_XDECREF(s->raised[0]);
    Py_XDECREF(s->raised[1]);
    Py_XDECREF(s->raised[2]);
}

static ptrdiff_t stream_read(void *ctx, void *buffer, size_t size) {
    Stream *s = ctx;
    if (s->fd >= 0) {
        for (;;) {
            ssize_t got = read(s->fd, buffer, size);
            if (got >= 0) return got;
            if (errno != EINTR) {
                s->error = errno;
                return -1;
            }
        }
    }
    if (size > (size_t)PY_SSIZE_T_MAX) size = (size_t)PY_SSIZE_T_MAX;
    PyEval_RestoreThread(*s->thread);
    ptrdiff_t result = -1;
    PyObject *got = PyObject_CallMethod(s->object, "read", "n", (Py_ssize_t)size);
    if (got == NULL) {
        keep_raised(s);
    } else {
        Py_buffer view;
        if (PyObject_GetBuffer(got, &view, PyBUF_SIMPLE) == 0) {
            if ((size_t)view.len <= size) {
                memcpy(buffer, view.buf, (size_t)view.len);
                result = view.len;
            } else {
                PyErr_Format(PyExc_ValueError, "read(%zd) returned %zd bytes", (Py_ssize_t)size, view.len);
                keep_raised(s);
            }
            PyBuffer_Release(&view);
        } else {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "read() returned %.100s, not bytes (is the file opened in binary mode?)",
                         Py_TYPE(got)->tp_name);
            keep_raised(s);
        }
        Py_DECREF(got);
    }
    *s->thread = PyEval_SaveThread();
    return result;
}

static int stream_write(void *ctx, const void *data, size_t size) {
    Stream *s = ctx;
    const char *p = data;
    if (s->fd >= 0) {
        while (size > 0) {
            ssize_t put = write(s->fd, p, size);
            if (put < 0) {
                if (errno == EINTR) continue;
                s->error = errno;
                return -1;
            }
            p += put;
            size -= (size_t)put;
        }
        return 0;
    }
    PyEval_RestoreThread(*s->thread);
    int failed = 0;
    /* A copy, so that nothing the object keeps points into the library's buffer. A raw
       file may take fewer bytes than given; the rest goes in the next write. */
    while (size > 0 && !failed) {
        PyObject *put = PyObject_CallMethod(s->object, "write", "y#", p, (Py_ssize_t)size);
        Py_ssize_t n = put == NULL ? -1 : put == Py_None ? (Py_ssize_t)size : PyLong_AsSsize_t(put);
        Py_XDECREF(put);
        if (n < 0 || (size_t)n > size || PyErr_Occurred()) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "write() returned an impossible count");
            keep_raised(s);
            failed = 1;
        } else if (n == 0) {
            PyErr_SetString(PyExc_OSError, "write() took no bytes");
            keep_raised(s);
            failed = 1;
        } else {
            p += n;
            size -= (size_t)n;
        }
    }
    *s->thread = PyEval_SaveThread();
    return failed ? -1 : 0;
}

/* (status, report, source's errno, sink's errno), or the exception a file object raised. */
static PyObject *finish_stream(Stream *in, Stream *out, flosk_status status, const flosk_report *report) {
    Stream *failed = in->raised[0] != NULL ? in : out->raised[0] != NULL ? out : NULL;
    if (failed != NULL) {
        drop_raised(failed == in ? out : in);
        PyErr_Restore(failed->raised[0], failed->raised[1], failed->raised[2]);
        return NULL;
    }
    PyObject *dict = report_dict(report);
    if (dict == NULL) return NULL;
    return Py_BuildValue("(iNii)", (int)status, dict, in->error, out->error);
}

static PyObject *py_restore_stream(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *source, *sink;
    if (!PyArg_ParseTuple(args, "OO", &source, &sink)) return NULL;
    PyThreadState *thread = NULL;
    Stream in, out;
    if (!stream_from(&in, source, &thread) || !stream_from(&out, sink, &thread)) return NULL;
    flosk_report report;
    thread = PyEval_SaveThread();
    flosk_status status = flosk_restore_stream(stream_read, &in, stream_write, &out, NULL, NULL, &report);
    PyEval_RestoreThread(thread);
    return finish_stream(&in, &out, status, &report);
}

static PyObject *py_pack_stream(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *source, *sink;
    flosk_pack_options options;
    if (!PyArg_ParseTuple(args, "OOii", &source, &sink, &options.threads, &options.no_check)) return NULL;
    PyThreadState *thread = NULL;
    Stream in, out;
    if (!stream_from(&in, source, &thread) || !stream_from(&out, sink, &thread)) return NULL;
    flosk_report report;
    thread = PyEval_SaveThread();
    flosk_status status = flosk_pack_stream(stream_read, &in, &options, stream_write, &out, &report);
    PyEval_RestoreThread(thread);
    return finish_stream(&in, &out, status, &report);
}

static PyObject *py_version(PyObject *self, PyObject *args) {
    (void)self;
    (void)args;
    return PyUnicode_FromString(flosk_version());
}

static PyMethodDef METHODS[] = {
    {"restore", py_restore, METH_VARARGS, "restore(buffer) -> (status, bytes, report)"},
    {"pack", py_pack, METH_VARARGS, "pack(buffer, threads, no_check) -> (status, bytes, report)"},
    {"restore_stream", py_restore_stream, METH_VARARGS, "restore_stream(source, sink) -> (status, report, read errno, write errno)"},
    {"pack_stream", py_pack_stream, METH_VARARGS,
     "pack_stream(source, sink, threads, no_check) -> (status, report, read errno, write errno)"},
    {"version", py_version, METH_NOARGS, "version() -> the library's release"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef MODULE = {
    PyModuleDef_HEAD_INIT, "flosk._flosk", "libflosk's C interface, for the module flosk.", -1, METHODS,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__flosk(void) {
    PyObject *m = PyModule_Create(&MODULE);
    if (m == NULL) return NULL;
    if (PyModule_AddIntConstant(m, "OK", FLOSK_OK) || PyModule_AddIntConstant(m, "ERROR", FLOSK_ERROR) ||
        PyModule_AddIntConstant(m, "DAMAGED", FLOSK_DAMAGED) ||
        PyModule_AddIntConstant(m, "DAMAGE_AFTER_CHECK", FLOSK_DAMAGE_AFTER_CHECK)) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
