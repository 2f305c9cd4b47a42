package com.korvane;

import com.korvane.sql.KvSQLException;

/**
 * The SQL natives of the Korvane client interface (libkorvaneJAVA.so): statements, their result
 * columns, rows and parameters, and named selections. A context is a connection number (see
 * KvNative); statements and selections are ints of the same kind. Failures throw KvSQLException,
 * except getStmtInfo, the client failure of getParamListElements and the conversions of Java
 * values, which throw KvException. execDirect and sqlParse answer the statement's status rather
 * than throwing it: read the text with KvNative.error.
 */
public final class KvSQLNative {
  static {
    System.loadLibrary("korvaneJAVA");
  }

  private KvSQLNative() {}

  // Statements
  public static native int allocStmt(int ctx) throws KvSQLException;
  public static native void freeStmt(int ctx, int stmt) throws KvSQLException;
  public static native int execDirect(int ctx, int stmt, String sql) throws KvSQLException;
  public static native int sqlParse(int ctx, int stmt, String sql) throws KvSQLException;
  public static native int getStmtType(int ctx, int stmt) throws KvSQLException;
  public static native String getStmtInfo(int ctx, int stmt, int which) throws KvSQLException, KvException;

  // Result columns (from 1)
  public static native int numResultCols(int ctx, int stmt) throws KvSQLException;
  public static native int getColumnType(int ctx, int stmt, int col) throws KvSQLException;
  public static native String getColumnName(int ctx, int stmt, int col) throws KvSQLException;

  // Parameters of the result (0: the value a CALL returned)
  public static native int getParamType(int ctx, int stmt, int param) throws KvSQLException;
  public static native Object getParamValue(int ctx, int stmt, int param) throws KvSQLException, KvException;
  public static native int getParamListElements(int ctx, int stmt, int param, int type, Object array, int n,
      int offset) throws KvSQLException, KvException;
  public static native int[] getParamDimensions(int ctx, int stmt, int param) throws KvSQLException;

  // Rows: a stream over the statement's result (column 0 is the row's object)
  public static native int openStream(int ctx, int stmt) throws KvSQLException;
  public static native boolean next(int ctx, int stream) throws KvSQLException;
  public static native void setCurrent(int ctx, int stream, long position) throws KvSQLException;
  public static native int getRowType(int ctx, int stream, int col) throws KvSQLException;
  public static native Object getRowValue(int ctx, int stream, int col) throws KvSQLException, KvException;
  public static native boolean getBooleanRowValue(int ctx, int stream, int col) throws KvSQLException;
  public static native byte getByteRowValue(int ctx, int stream, int col) throws KvSQLException;
  public static native char getCharRowValue(int ctx, int stream, int col) throws KvSQLException;
  public static native short getShortRowValue(int ctx, int stream, int col) throws KvSQLException;
  public static native int getIntegerRowValue(int ctx, int stream, int col) throws KvSQLException;
  public static native long getLongRowValue(int ctx, int stream, int col) throws KvSQLException;
  public static native Object getTimestampRowValue(int ctx, int stream, int col) throws KvSQLException, KvException;
  public static native float getFloatRowValue(int ctx, int stream, int col) throws KvSQLException;
  public static native double getDoubleRowValue(int ctx, int stream, int col) throws KvSQLException;
  public static native Object getRowListElements(int ctx, int stream, int col, int type, int n, int offset)
      throws KvSQLException, KvException;

  // Named selections
  public static native int selectionOpenStream(int ctx, int stmt) throws KvSQLException;
  public static native int selectionGetNumObjs(int ctx, int stmt) throws KvSQLException;
}
