package com.korvane;

/**
 * The natives of the Korvane client interface (libkorvaneJAVA.so). A context is a connection
 * number: the int that allocateContext returns. Objects, classes, attributes, relationships,
 * indexes, dictionaries, streams and type codes are ints. Failures throw KvException; "no
 * such" lookups and the end of a stream answer 0 or null.
 */
public final class KvNative {
  static {
    System.loadLibrary("korvaneJAVA");
  }

  private KvNative() {}

  // Connections, transactions and versions
  public static native int allocateContext() throws KvException;
  public static native void freeContext(int ctx) throws KvException;
  public static native int getContextOffset(int ctx) throws KvException;
  public static native int getContextFromOffset(int offset) throws KvException;
  public static native void connectDatabase(int ctx, String host, String database, String user, String password)
      throws KvException;
  public static native void disconnectDatabase(int ctx) throws KvException;
  public static native void setConnectionOption(int ctx, int option, int value) throws KvException;
  public static native int getConnectionOption(int ctx, int option) throws KvException;
  public static native void setOwnPassword(int ctx, String oldPassword, String newPassword) throws KvException;
  public static native void startTransaction(int ctx, int priority) throws KvException;
  public static native void abortTransaction(int ctx) throws KvException;
  public static native String commitTransaction(int ctx, String prefix) throws KvException;
  public static native void startVersionAccess(int ctx, String version) throws KvException;
  public static native void endVersionAccess(int ctx) throws KvException;

  // Schema
  public static native int getObjectClass(int ctx, int obj) throws KvException;
  public static native int getClass(int ctx, String name) throws KvException;
  public static native int getAttribute(int ctx, String name) throws KvException;
  public static native int getClassAttribute(int ctx, int cls, String name) throws KvException;
  public static native int getRelationship(int ctx, String name) throws KvException;
  public static native int getClassRelationship(int ctx, int cls, String name) throws KvException;
  public static native int getClassMethod(int ctx, int cls, String name) throws KvException;
  public static native int getEntryPointDictionary(int ctx, String name) throws KvException;
  public static native int getIndex(int ctx, String name) throws KvException;

  // Parameters of stored methods (position 0: the return type)
  public static native int getNumberOfParameters(int ctx, int method) throws KvException;
  public static native int[] getParameterType(int ctx, int method, int position) throws KvException;
  public static native String getParameterName(int ctx, int method, int position) throws KvException;
  public static native int getParameterMode(int ctx, int method, int position) throws KvException;

  // Objects and values
  public static native void loadObjects(int ctx, int[] oids) throws KvException;
  public static native void freeObjects(int ctx, int[] oids) throws KvException;
  public static native boolean isDefaultValue(int ctx, int obj, int att) throws KvException;
  public static native Object getValue(int ctx, int obj, int att, int expected) throws KvException;
  public static native byte getByteValue(int ctx, int obj, int att, int expected) throws KvException;
  public static native short getShortValue(int ctx, int obj, int att, int expected) throws KvException;
  public static native int getIntegerValue(int ctx, int obj, int att, int expected) throws KvException;
  public static native float getFloatValue(int ctx, int obj, int att, int expected) throws KvException;
  public static native double getDoubleValue(int ctx, int obj, int att, int expected) throws KvException;
  public static native boolean getBooleanValue(int ctx, int obj, int att, int expected) throws KvException;
  public static native char getCharValue(int ctx, int obj, int att, int expected) throws KvException;
  public static native long getLongValue(int ctx, int obj, int att, int expected) throws KvException;
  public static native int getType(int ctx, int obj, int att) throws KvException;
  public static native int getListElements(int ctx, int obj, int att, int type, Object array, long n, long offset)
      throws KvException;
  public static native int getDimension(int ctx, int obj, int att, int rankIndex) throws KvException;

  // Entry points and indexes
  public static native int[] getObjectsFromEntryPoint(int ctx, String key, int dict, int cls) throws KvException;
  public static native int getObjectFromEntryPoint(int ctx, String key, int dict, int cls) throws KvException;
  public static native int getObjectFromIndex(int ctx, Object[] keys, int idx, int cls) throws KvException;
  public static native int[] getObjectsFromIndex(int ctx, Object[] keys, int idx, int cls) throws KvException;

  // Relationships and class lists
  public static native int getSuccessorNumber(int ctx, int obj, int rel) throws KvException;
  public static native int[] getSuccessors(int ctx, int obj, int rel) throws KvException;
  public static native int getSuccessor(int ctx, int obj, int rel) throws KvException;
  public static native int[] getPredecessors(int ctx, int obj, int rel) throws KvException;
  public static native int[] getAddedSuccessors(int ctx, int obj, int rel) throws KvException;
  public static native int[] getRemovedSuccessors(int ctx, int obj, int rel) throws KvException;
  public static native int[] getAllAttributes(int ctx, int cls) throws KvException;
  public static native int[] getAllRelationships(int ctx, int cls) throws KvException;
  public static native int[] getAllInverseRelationships(int ctx, int cls) throws KvException;
  public static native int[] getAllSuperclasses(int ctx, int cls) throws KvException;
  public static native int[] getAllSubclasses(int ctx, int cls) throws KvException;

  // Creating, changing and removing
  public static native int preallocateObjects(int ctx, int n) throws KvException;
  public static native int numPreallocatedObjects(int ctx) throws KvException;
  public static native int createObject(int ctx, int cls) throws KvException;
  public static native int[] createObjects(int ctx, int n, int cls) throws KvException;
  public static native void removeObject(int ctx, int obj) throws KvException;
  public static native void setValue(int ctx, int obj, int att, int type, Object value) throws KvException;
  public static native void setBooleanValue(int ctx, int obj, int att, int type, boolean v) throws KvException;
  public static native void setByteValue(int ctx, int obj, int att, int type, byte v) throws KvException;
  public static native void setCharValue(int ctx, int obj, int att, int type, char v) throws KvException;
  public static native void setShortValue(int ctx, int obj, int att, int type, short v) throws KvException;
  public static native void setIntegerValue(int ctx, int obj, int att, int type, int v) throws KvException;
  public static native void setLongValue(int ctx, int obj, int att, int type, long v) throws KvException;
  public static native void setFloatValue(int ctx, int obj, int att, int type, float v) throws KvException;
  public static native void setDoubleValue(int ctx, int obj, int att, int type, double v) throws KvException;
  public static native void setListElements(int ctx, int obj, int att, int type, Object array, int n, long offset,
      boolean discardAfter) throws KvException;
  public static native void removeValue(int ctx, int obj, int att) throws KvException;
  public static native void removeAllSuccessors(int ctx, int obj, int rel) throws KvException;
  public static native void addSuccessor(int ctx, int obj, int rel, int successor, int where, int position)
      throws KvException;
  public static native void addSuccessors(int ctx, int obj, int rel, int[] successors) throws KvException;
  public static native void removeSuccessors(int ctx, int obj, int rel, int[] successors) throws KvException;
  public static native void setSuccessor(int ctx, int obj, int rel, int successor) throws KvException;
  public static native void setSuccessors(int ctx, int obj, int rel, int[] successors) throws KvException;
  public static native void lockObjects(int ctx, int[] oids, int lock) throws KvException;
  public static native void lockObjectsFromEntryPoint(int ctx, int lock, String key, int dict, int cls)
      throws KvException;
  public static native long getInstancesNumber(int ctx, int cls) throws KvException;

  // Streams
  public static native int openInstancesStream(int ctx, int cls, int perCall) throws KvException;
  public static native int openOwnInstancesStream(int ctx, int cls, int perCall) throws KvException;
  public static native int openSuccessorsStream(int ctx, int obj, int rel) throws KvException;
  public static native int openPredecessorsStream(int ctx, int obj, int rel) throws KvException;
  public static native int openEntryPointStream(int ctx, String key, int dict, int cls, int perCall)
      throws KvException;
  public static native int nextObject(int ctx, int stream) throws KvException;
  public static native int[] nextObjects(int ctx, int stream, int n) throws KvException;
  public static native int skipObjects(int ctx, int stream, int n) throws KvException;
  public static native int openIndexObjectsStream(int ctx, int idx, int cls, int direction, Object[] start,
      Object[] end, int perBuffer) throws KvException;
  public static native int nextIndexEntry(int ctx, int stream) throws KvException;
  public static native int openAttributesStream(int ctx, int obj) throws KvException;
  public static native int openRelationshipsStream(int ctx, int obj) throws KvException;
  public static native int openInverseRelationshipsStream(int ctx, int obj) throws KvException;
  public static native int nextProperty(int ctx, int stream) throws KvException;
  public static native void closeStream(int ctx, int stream) throws KvException;
  public static native int openVersionStream(int ctx) throws KvException;
  public static native String nextVersion(int ctx, int stream) throws KvException;
  public static native int getCurrentVersion(int ctx) throws KvException;
  public static native int versionCompare(int ctx, int version1, int version2) throws KvException;

  // Errors and checks
  public static native void pError(int ctx, String prefix);
  public static native String error(int ctx);
  public static native int getInvalidObject(int ctx);
  public static native boolean checkErrorP(int status);
  public static native void checkObject(int ctx, int obj) throws KvException;
  public static native void checkProperty(int ctx, int property, int obj) throws KvException;
  public static native void checkAttribute(int ctx, int att, int obj) throws KvException;
  public static native void checkRelationship(int ctx, int rel, int obj) throws KvException;

  // Connection figures and type names
  public static native int objectSize(int ctx, int obj) throws KvException;
  public static native boolean isPredefinedObject(int ctx, int obj) throws KvException;
  public static native int getNumDataBytesReceived(int ctx) throws KvException;
  public static native int getNumDataBytesSent(int ctx) throws KvException;
  public static native int getConnectionState(int ctx) throws KvException;
  public static native boolean isInstanceOf(int ctx, int obj, int cls) throws KvException;
  public static native int getConfigurationInfo(int ctx, int which);
  public static native String typeToString(int type);
  public static native int stringToType(String name);
  public static native int getMajorVersion();
  public static native int getMinorVersion();
}
