-- A short kv_sql session on the sample library: read the people, add an employee and
-- commit it under a version name, then read the employees back in order of age.
SELECT name, age FROM Person ORDER BY name;
INSERT INTO Employee (name, age, salary, hired)
  VALUES ('Ada Demo', 36, 4100.00, TIMESTAMP '2024-01-02 09:00:00');
COMMIT VERSION demo_added;
SELECT name, age, hired FROM Employee WHERE age > 30 ORDER BY age;
