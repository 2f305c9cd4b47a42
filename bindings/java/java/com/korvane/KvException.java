package com.korvane;

/** A failure of the Korvane client interface: its status code and message text. */
public class KvException extends Exception {
  private static final long serialVersionUID = 1L;
  private final int status;

  public KvException(int status, String text) {
    super(text);
    this.status = status;
  }

  /** The client status code (a 32-bit KvStatus). */
  public int getStatus() {
    return status;
  }
}
