-- A short kv_sql session on the sample library schema: read, add a person and commit it
-- under a version name, then keep a selection of the adults.
SELECT name, age FROM Person;
INSERT INTO Person (name, age) VALUES ('Ada Demo', 36);
COMMIT VERSION demo_added;
SELECT * FROM Person WHERE age > 18 INTO adults;
DROP SELECTION adults;
