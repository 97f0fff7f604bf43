package com.qov.jni.usbkeycontainer;

/** Receives {@link KeyEvent}s; see {@link KeyEvents#watch(KeyEventListener)}. */
@FunctionalInterface
public interface KeyEventListener {
  /**
   * Called on the library's event thread, one event at a time, in the order the events came. An
   * exception it throws is reported on standard error and does not stop other listeners or later
   * events.
   */
  void onKeyEvent(KeyEvent event);
}
