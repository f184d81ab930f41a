// One test executable per folder runs every test class registered in it.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace tavelin::test {

using Factory = std::function<std::unique_ptr<QObject>()>;
std::vector<Factory> &registeredTests();
// Run once before the first test class, after the application object exists.
std::vector<std::function<void()>> &setUps();

template<typename T>
struct Registrar
{
    Registrar() { registeredTests().push_back([] { return std::make_unique<T>(); }); }
};

} // namespace tavelin::test

#define TAVELIN_TEST(Class) static const tavelin::test::Registrar<Class> s_register##Class;
