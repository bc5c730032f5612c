// CSafePtr: the owner of one engine object reference.

#pragma once

/// Holds one reference to an engine interface and releases it when the
/// holder is reassigned or destroyed.
///
/// A non-null pointer stands for exactly one reference this holder will
/// release: either one it added when attaching a raw pointer, or one the
/// engine handed over through GetBuffer() / operator&().
template<typename T>
class CSafePtr {
public:
	CSafePtr() = default;
	CSafePtr(T* _ptr) { attach(_ptr); }
	~CSafePtr() { release(); }

	CSafePtr(const CSafePtr& other) { attach(other.ptr); }
	CSafePtr& operator=(const CSafePtr& other) { return *this = other.ptr; }

	/// Releases the held reference and returns the emptied field, for an
	/// engine operation to store a new reference that this holder adopts.
	T** GetBuffer()
	{
		release();
		return &ptr;
	}
	T** operator&() { return GetBuffer(); }

	T* operator->() const { return ptr; }
	operator T*() const { return ptr; }

	CSafePtr& operator=(T* _ptr)
	{
		if (_ptr != ptr) {
			release();
			attach(_ptr);
		}
		return *this;
	}

private:
	void attach(T* _ptr)
	{
		if (_ptr)
			_ptr->AddRef();
		ptr = _ptr;
	}

	void release()
	{
		if (ptr) {
			ptr->Release();
			ptr = nullptr;
		}
	}

	T* ptr = nullptr;
};
