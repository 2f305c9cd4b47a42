package com.korvane.sql;

/** A failure of an SQL statement call: its status code and message text. */
public class KvSQLException extends Exception {
  private static final long serialVersionUID = 1L;
  private final int status;

  public KvSQLException(int status, String text) {
    super(text);
    this.status = status;
  }

  /** The client status code (a 32-bit KvStatus). */
  public int getStatus() {
    return status;
  }
}
