export * from './updateFlow'
